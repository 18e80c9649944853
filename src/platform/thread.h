#pragma once
// The engine's own threads (capture, recognition) and sleeping.
//
// A Thread starts its routine at once and is joined by Join or, at the
// latest, by its destructor, so a thread can never outlive the object whose
// state it uses. IsCurrent lets the engine notice a host calling back into it
// from one of its own threads (a callback calling stop_e).
#include <cstdint>
#include <functional>
#include <memory>

#include "common/console.h"

namespace kova::platform {

class Thread {
public:
    // What escapes the routine is said on console (the engine's own) and
    // ends only the thread.
    explicit Thread(std::function<void()> routine, Console& console = StandardConsole());
    ~Thread();  // joins
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Join();
    bool IsCurrent() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

void SleepMs(uint32_t ms);

// Wall-clock milliseconds for measuring elapsed time (steady, not calendar).
int64_t ElapsedMs();

}  // namespace kova::platform
