#pragma once
// Text from outside (the server's words, the patient id, the language, file
// names, a library's message) made safe to put on a console or daily-log
// line: every control character is written visibly escaped, so one line is
// always one line, a carriage return cannot overwrite what a line began
// with, and no terminal escape reaches the console raw.
//
// Pure functions; any thread.
#include <string>
#include <string_view>

namespace kova {

// text with each control character written as an escape: "\n", "\r",
// "\t", and "\xHH" for the other C0 bytes and DEL; the C1 controls
// U+0080-U+009F (UTF-8 C2 80-C2 9F, where CSI is one) as "\u0080". Every
// other byte, other UTF-8 included, unchanged; a backslash stays one
// backslash (only the characters that could end or redraw a line matter).
std::string VisibleControls(std::string_view text);

// The same, but a run of line ends closing text stays: a prepared
// message's own line ends.
std::string VisibleControlsBeforeLineEnds(std::string_view text);

}  // namespace kova
