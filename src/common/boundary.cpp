#include "common/boundary.h"

#include <string>

#include "common/line_text.h"

namespace kova {

void ReportContained(Console& console, Stream stream, const char* prefix, const char* what) noexcept {
    try {
        // A library's message may quote what it was given.
        console.Write(stream, std::string(prefix) + VisibleControls(what) + "\n");
    } catch (...) {
        // No memory left even for the line.
    }
}

void KeepContained(std::string* caught, const char* prefix, const char* what) noexcept {
    if (!caught) return;
    try {
        *caught = std::string(prefix) + what;
    } catch (...) {
        // As above.
    }
}

}  // namespace kova
