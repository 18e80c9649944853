// Thread on std::thread.
#include "platform/thread.h"

#include <chrono>
#include <thread>

#include "common/boundary.h"

namespace kova::platform {

struct Thread::Impl {
    std::thread thread;
};

Thread::Thread(std::function<void()> routine, Console& console) : impl(new Impl) {
    // What escapes a thread's routine would end the host's process.
    impl->thread = std::thread([routine = std::move(routine), &console] {
        // The console is captured by reference, so it must outlive the thread; the routine is
        // moved in and lives with it.
        Contain(console, Stream::Err, "exception: a thread of the engine ended: ", routine);
    });
}

Thread::~Thread() { Join(); }

void Thread::Join() {
    // A joined thread is no longer joinable, so the destructor may follow an explicit Join.
    if (impl->thread.joinable()) impl->thread.join();
}

bool Thread::IsCurrent() const { return impl->thread.get_id() == std::this_thread::get_id(); }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int64_t ElapsedMs() {
    using namespace std::chrono;
    // The clock's starting point is unspecified: only differences between two calls mean anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace kova::platform
