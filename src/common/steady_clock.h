#pragma once
// Milliseconds of a clock that never jumps (not the calendar's), for
// measuring how long something lasted. Injected where tests script time.
//
// Any thread.
#include <chrono>
#include <cstdint>
#include <functional>

namespace kova {

using MillisecondClock = std::function<int64_t()>;

inline int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kova
