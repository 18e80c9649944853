#pragma once
// Why the last failed call of the API failed, per thread (what KovaLastError
// returns), as dlerror and SDL_GetError keep theirs: a C host has no
// exception to read.
//
// Each thread sees only its own; the exports set it on the thread that
// called them.
#include <string>

namespace kova {

// Never throw: a reason that cannot be kept (no memory) leaves the last one.
void SetLastError(const std::string& why) noexcept;
void ClearLastError() noexcept;
// This thread's reason, "" when none; valid until the next call of the API
// on this thread.
const char* LastError() noexcept;
// Where a contained failure's line goes, to become this thread's reason.
std::string& LastErrorSlot() noexcept;

}  // namespace kova
