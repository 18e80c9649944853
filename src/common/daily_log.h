#pragma once
// The engine's journal: one plain-text file per calendar day under "log",
// with the day and time of UTC+9 (the clinics' zone) whatever zone the
// machine is set to.
//
// WriteLine is called from the host's thread, the capture thread and the
// recognition worker. It keeps no file open between calls (only whether the last write
// failed): each
// call opens the day's file, appends one line and closes it, so concurrent
// lines land whole in whatever order their calls reach the file.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "common/console.h"

namespace kova {

// Seconds since 1970-01-01 00:00:00 UTC. Tests substitute their own.
using SecondsClock = std::function<int64_t()>;
int64_t SystemSeconds();

class DailyLog {
public:
    explicit DailyLog(SecondsClock clock = SystemSeconds, std::string directory = "log",
                      Console& console = StandardConsole());

    // Appends "(YYYYMMDD-hh:mm:ss) " and message and a line end to
    // <directory>/YYYYMMDD.txt, creating the directory when missing. The
    // message's control characters are written escaped ("\n", "\x1b"),
    // so one call is always one line. Never
    // fails toward the caller: a line that cannot be written whole (no
    // file, a full disk) is lost, said once on the console's standard error
    // until writing works again, and the next line is tried as usual,
    // starting on a line of its own.
    // Always returns 0.
    int WriteLine(const char* message) const;

    // The file WriteLine would use now (for tests and tools).
    std::string CurrentFileName() const;

private:
    SecondsClock clock;
    std::string directory;
    Console* console;
    void ReportFailure(const std::string& fileName, int error) const;

    mutable std::atomic<bool> failing{false};  // a failure was reported
    // A write failed part-way: the file may end in half a line.
    mutable std::atomic<bool> unfinished{false};
};

}  // namespace kova
