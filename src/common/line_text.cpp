/*
 * Escapes control characters in one left-to-right pass into a new string, and builds the variant
 * for prepared messages by setting the closing newlines aside, escaping the rest and putting them
 * back.
 */
#include "common/line_text.h"

#include <cstdio>

namespace kova {

std::string VisibleControls(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char escape[8];
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            shown += escape;
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string VisibleControlsBeforeLineEnds(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n') --end;
    std::string shown = VisibleControls(text.substr(0, end));
    // For "a\nb\n\n" end is 3: the inner newline is escaped and the last two stay real.
    shown.append(text.size() - end, '\n');
    return shown;
}

}  // namespace kova
