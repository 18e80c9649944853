#include "api/last_error.h"

namespace kova {
namespace {

// What an export without an engine argument must reach, per thread.
thread_local std::string lastError;

}  // namespace

void SetLastError(const std::string& why) noexcept {
    try {
        lastError = why;
    } catch (...) {
        // Kept as it was.
    }
}

void ClearLastError() noexcept { lastError.clear(); }

const char* LastError() noexcept { return lastError.c_str(); }

std::string& LastErrorSlot() noexcept { return lastError; }

}  // namespace kova
