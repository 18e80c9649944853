#include "common/daily_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/line_text.h"
#include "common/private_files.h"

namespace kova {
namespace {

constexpr int64_t kUtcPlus9Seconds = 9 * 3600;
constexpr int64_t kSecondsPerDay = 86400;

struct CivilTime {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// Breaks seconds since the epoch down as UTC. Done by hand (days to civil
// date, Hinnant's algorithm) because gmtime_r and gmtime_s differ between
// the platforms this library is built for, and this is exact for any year.
CivilTime BreakDownUtc(int64_t seconds) {
    int64_t days = seconds / kSecondsPerDay;
    int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    CivilTime t;
    t.day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    t.month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = static_cast<unsigned>(rest / 3600);
    t.minute = static_cast<unsigned>(rest % 3600 / 60);
    t.second = static_cast<unsigned>(rest % 60);
    return t;
}

// The day as eight digits, as in the file name and the line prefix.
std::string DateText(const CivilTime& t) {
    char date[50];
    std::snprintf(date, sizeof date, "%lld%02u%02u", static_cast<long long>(t.year), t.month, t.day);
    return date;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

int64_t SystemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

DailyLog::DailyLog(SecondsClock clock, std::string directory, Console& console)
    : clock(std::move(clock)), directory(std::move(directory)), console(&console) {}

std::string DailyLog::CurrentFileName() const {
    return directory + "/" + DateText(BreakDownUtc(clock() + kUtcPlus9Seconds)) + ".txt";
}

// Whether the file's last byte is a line end (or the file is empty or
// cannot be read): a write that failed part-way may have left half a line.
bool EndsWithLineEnd(const std::string& fileName) {
    File file(std::fopen(fileName.c_str(), "rb"));
    if (!file || std::fseek(file.get(), -1, SEEK_END) != 0) return true;
    return std::fgetc(file.get()) == '\n';
}

int DailyLog::WriteLine(const char* message) const {
    const CivilTime t = BreakDownUtc(clock() + kUtcPlus9Seconds);
    const std::string date = DateText(t);
    const std::string fileName = directory + "/" + date + ".txt";

    File file(OpenPrivateFile(fileName, "at"));
    if (!file) {
        // The folder may have been removed since the engine made it.
        std::error_code ignored;
        CreatePrivateDirectories(directory, ignored);
        file.reset(OpenPrivateFile(fileName, "at"));
    }
    if (!file) {
        ReportFailure(fileName, errno);
        return 0;
    }

    // One write of the whole line. The message is text, never a format: it
    // may hold '%'. A line left unfinished by an earlier failure is ended
    // first, so this one starts on a line of its own.
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "(%s-%02u:%02u:%02u) ", date.c_str(), t.hour, t.minute, t.second);
    std::string line = prefix;
    if (unfinished && !EndsWithLineEnd(fileName)) line.insert(0, "\n");
    // Written escaped: every line of the file begins with its date, whatever
    // the message holds (a server's text with a line end would otherwise
    // write a result line of its own, with any date, patient and command).
    line += VisibleControls(message ? message : "");
    line += '\n';
    int error = 0;
    if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size()) error = errno;
    if (std::fflush(file.get()) != 0 && error == 0) error = errno;
    if (std::fclose(file.release()) != 0 && error == 0) error = errno;
    if (error != 0) {
        unfinished = true;
        ReportFailure(fileName, error);
        return 0;
    }
    unfinished = false;
    failing = false;
    return 0;
}

// Said once until writing works again.
void DailyLog::ReportFailure(const std::string& fileName, int error) const {
    if (failing.exchange(true)) return;
    char line[512];
    std::snprintf(line, sizeof line, "KOVA: ** cannot write the daily log %s: %s; log lines are lost until it can be\n",
                  fileName.c_str(), std::strerror(error));
    console->Write(Stream::Err, line);
}

}  // namespace kova
