// Event on the C++ standard library's mutex and condition variable.
#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kova::platform {

struct Event::Impl {
    std::mutex mutex;
    std::condition_variable changed;
    bool set;
    EventReset reset;
};

Event::Event(EventReset reset, bool initiallySet) : impl(new Impl) {
    impl->set = initiallySet;
    impl->reset = reset;
}

Event::~Event() = default;

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->set = true;
    }
    // An auto-reset event releases a single waiter; waking them all would
    // only make the others go back to sleep.
    if (impl->reset == EventReset::Auto) {
        impl->changed.notify_one();
    } else {
        impl->changed.notify_all();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->set = false;
}

WaitResult Event::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(impl->mutex);
    auto isSet = [this] { return impl->set; };
    if (timeoutMs == kInfinite) {
        impl->changed.wait(lock, isSet);
    } else if (!impl->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)) {
        return kWaitTimeout;
    }
    if (impl->reset == EventReset::Auto) impl->set = false;
    return kWaitSignaled;
}

void* Event::NativeHandle() { return nullptr; }

}  // namespace kova::platform
