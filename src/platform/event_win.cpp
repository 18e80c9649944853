// Event on a Windows kernel event, so the wave-in service can signal the
// capture thread's event directly.
#include "platform/event.h"

#include <windows.h>

#include <stdexcept>

namespace kova::platform {

struct Event::Impl {
    HANDLE handle = nullptr;
};

Event::Event(EventReset reset, bool initiallySet) : impl(new Impl) {
    impl->handle = CreateEventW(nullptr, reset == EventReset::Manual ? TRUE : FALSE, initiallySet ? TRUE : FALSE,
                                nullptr);
    // Without its event an engine's threads could never be woken or ended.
    if (impl->handle == nullptr) {
        throw std::runtime_error("CreateEventW failed with error " + std::to_string(GetLastError()));
    }
}

Event::~Event() { CloseHandle(impl->handle); }

void Event::Set() { SetEvent(impl->handle); }

void Event::Reset() { ResetEvent(impl->handle); }

WaitResult Event::Wait(uint32_t timeoutMs) {
    return WaitForSingleObject(impl->handle, timeoutMs) == WAIT_OBJECT_0 ? kWaitSignaled : kWaitTimeout;
}

void* Event::NativeHandle() { return impl->handle; }

}  // namespace kova::platform
