#include "common/boundary.h"

namespace kova {

void ReportContained(std::ostream& stream, const char* prefix, const char* what) noexcept {
    try {
        stream << prefix << what << std::endl;
    } catch (...) {
        // Nothing is left to tell it to.
    }
}

}  // namespace kova
