/*
 * Sends lines to the console with control characters escaped, and recorded ones to the daily log
 * first.
 */
#include "common/messages.h"

#include <utility>

#include "common/line_text.h"

namespace kova {

// The log is given the same console, which must outlive this object because only a reference is
// kept.
Messages::Messages(SecondsClock clock, std::string directory, Console& console)
    : console(console), log(std::move(clock), std::move(directory), console) {}

void Messages::Write(Stream stream, std::string_view text) const {
    console.Write(stream, VisibleControlsBeforeLineEnds(text));
}

void Messages::Say(Stream stream, std::string_view line) const { console.WriteLine(stream, VisibleControls(line)); }

void Messages::Record(Stream stream, const char* line) const {
    log.WriteLine(line);
    Say(stream, line);
}

}  // namespace kova
