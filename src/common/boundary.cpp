#include "common/boundary.h"

#include <string>

namespace kova {

void ReportContained(Console& console, Stream stream, const char* prefix, const char* what) noexcept {
    try {
        console.Write(stream, std::string(prefix) + what + "\n");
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
