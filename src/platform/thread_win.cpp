// Thread on CreateThread; sleeping and elapsed time from the kernel.
#include "platform/thread.h"

#include <windows.h>

#include <stdexcept>

#include "common/boundary.h"

namespace kova::platform {

// The running thread reads this through a bare pointer; the destructor's join keeps it alive until
// the routine has returned.
struct Thread::Impl {
    std::function<void()> routine;
    Console* console = nullptr;
    HANDLE handle = nullptr;
    DWORD id = 0;
};

namespace {

DWORD WINAPI RunRoutine(LPVOID argument) {
    // What escapes a thread's routine would end the host's process.
    auto* impl = static_cast<Thread::Impl*>(argument);
    Contain(*impl->console, Stream::Err, "exception: a thread of the engine ended: ", impl->routine);
    return 0;
}

}  // namespace

Thread::Thread(std::function<void()> routine, Console& console) : impl(new Impl) {
    impl->routine = std::move(routine);
    impl->console = &console;
    // The thread may run before CreateThread returns, so routine and console are set first.
    impl->handle = CreateThread(nullptr, 0, RunRoutine, impl.get(), 0, &impl->id);
    if (impl->handle == nullptr) {
        throw std::runtime_error("CreateThread failed with error " + std::to_string(GetLastError()));
    }
}

Thread::~Thread() { Join(); }

void Thread::Join() {
    if (impl->handle == nullptr) return;
    WaitForSingleObject(impl->handle, INFINITE);
    CloseHandle(impl->handle);
    // Null makes a second Join return at once and turns IsCurrent false, which matters because
    // Windows may give a finished thread's id to a new one.
    impl->handle = nullptr;
}

bool Thread::IsCurrent() const { return impl->handle != nullptr && impl->id == GetCurrentThreadId(); }

void SleepMs(uint32_t ms) { Sleep(ms); }

// The 64-bit count does not wrap after 49.7 days as the 32-bit one does.
int64_t ElapsedMs() { return static_cast<int64_t>(GetTickCount64()); }

}  // namespace kova::platform
