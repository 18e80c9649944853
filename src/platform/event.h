#pragma once
// A kernel-style event: the one waking primitive the engine's threads share.
//
// Manual-reset events stay set until Reset (the engine's "listening" and
// "capture running" states); auto-reset events release one waiter and clear
// themselves (the device's per-buffer wake-up). The interface mirrors what
// the capture and worker logic need of the platform's events, so a Windows
// build can put a real event handle behind it.
#include <cstdint>
#include <memory>

namespace kova::platform {

enum class EventReset { Manual, Auto };

// What a wait reports, with the platform's values so results can be passed
// on unchanged (stop_e returns the status of its last test).
enum WaitResult : int { kWaitSignaled = 0, kWaitTimeout = 258 };

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
public:
    Event(EventReset reset, bool initiallySet);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits until the event is set or timeoutMs passed (kInfinite: no limit,
    // 0: test without waiting). An auto-reset event is cleared by the wait
    // that sees it set.
    WaitResult Wait(uint32_t timeoutMs);
    bool IsSet() { return Wait(0) == kWaitSignaled; }
    // The platform's event handle where there is one (Windows: the wave-in
    // service signals it itself), else nullptr.
    void* NativeHandle();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace kova::platform
