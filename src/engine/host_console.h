#pragma once
// The console an engine writes through: every line also goes to the host's
// log callback (one call per line, without its line end, with its level),
// and to the console beneath unless the configuration quieted it. One per
// engine, wrapping the console it was given; the exports that run without
// an engine write through HostLines().
//
// Written from any of the engine's threads and the host's; the quiet flag is
// set once, on the host's thread, while the engine is being built.
#include <atomic>
#include <string_view>

#include "common/console.h"

namespace kova {

class HostConsole : public Console {
public:
    explicit HostConsole(Console& below) : below(below) {}

    void Write(Stream stream, std::string_view text) noexcept override;
    void WriteLine(Stream stream, std::string_view line) noexcept override;

    // "console_output": false keeps the lines off the console; the log
    // callback and the daily log still get them.
    void SetQuiet(bool quiet) { this->quiet = quiet; }

private:
    Console& below;
    std::atomic<bool> quiet{false};
};

// KOVA_LOG_ERROR for a line saying something is wrong ("** ", "exception: ",
// "error: ", a device or file that failed), KOVA_LOG_INFO otherwise.
int LineLevel(std::string_view line);

// The standard streams, routed to the log callback as well.
HostConsole& HostLines();

}  // namespace kova
