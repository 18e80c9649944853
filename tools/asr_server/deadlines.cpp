#include "deadlines.h"

#include <sys/socket.h>

namespace kova::asr_server {
namespace {

// How often the watch thread looks: a connection lives at most this much
// past its deadline.
constexpr std::chrono::milliseconds kLookEvery{200};

}  // namespace

Deadlines::Deadlines(Clock::duration limit, std::function<void()> onExpired)
    : limit(limit), onExpired(std::move(onExpired)), watcher([this] { Watch(); }) {}

Deadlines::~Deadlines() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    watcher.join();
}

void Deadlines::Arm(int socket) {
    std::lock_guard<std::mutex> lock(mutex);
    armed[socket] = Clock::now() + limit;
}

void Deadlines::Disarm(int socket) {
    std::lock_guard<std::mutex> lock(mutex);
    armed.erase(socket);
}

void Deadlines::Watch() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!changed.wait_for(lock, kLookEvery, [this] { return stopping; })) {
        const Clock::time_point now = Clock::now();
        for (auto it = armed.begin(); it != armed.end();) {
            if (it->second > now) {
                ++it;
                continue;
            }
            // Shut down, not closed: the serving thread still owns the
            // descriptor, and its blocking read returns at once.
            ::shutdown(it->first, SHUT_RDWR);
            it = armed.erase(it);
            onExpired();
        }
    }
}

}  // namespace kova::asr_server
