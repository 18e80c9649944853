#pragma once
// Where the engine's lines go. Every line an engine prints goes through its
// Messages: to a console stream, and the lines worth keeping to the daily
// log as well.
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/daily_log.h"

namespace kova {

class Messages {
public:
    explicit Messages(SecondsClock clock = SystemSeconds, std::string directory = "log",
                      Console& console = StandardConsole());

    // text exactly as given.
    void Write(Stream stream, std::string_view text) const { console.Write(stream, text); }
    // line and a line end.
    void Say(Stream stream, std::string_view line) const { console.WriteLine(stream, line); }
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
