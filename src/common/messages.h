#pragma once
// Where the engine's lines go. Every line an engine prints goes through its
// Messages: to a console stream, and the lines worth keeping to the daily
// log as well. Control characters in a line (text from outside: the
// server's words, a patient id, a file name) are written escaped on the way
// (common/line_text.h), so a line is always one line.
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/daily_log.h"

namespace kova {

class Messages {
public:
    explicit Messages(SecondsClock clock = SystemSeconds, std::string directory = "log",
                      Console& console = StandardConsole());

    // text as given, its closing line ends included.
    void Write(Stream stream, std::string_view text) const;
    // line and a line end.
    void Say(Stream stream, std::string_view line) const;
    // line to the daily log, then said.
    void Record(Stream stream, const char* line) const;
    void Record(Stream stream, const std::string& line) const { Record(stream, line.c_str()); }

    const DailyLog& Log() const { return log; }
    Console& Output() const { return console; }

private:
    Console& console;
    DailyLog log;
};

}  // namespace kova
