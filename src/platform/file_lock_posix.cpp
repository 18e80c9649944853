/*
 * Takes an exclusive flock in two stages under one deadline: the writer waits for its turn among
 * this process's writers, then retries the lock without blocking until it succeeds, fails or time
 * runs out. The destructor gives back whatever the constructor got.
 */
#include "platform/file_lock.h"

#include "platform/lock_turns.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace kova::platform {
namespace {
constexpr std::chrono::milliseconds kRetry(10);
}  // namespace

FileLock::FileLock(const std::string& path, uint32_t timeoutMs) : path(path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!AwaitTurn(path, until, ticket)) {
        ticket = 0;
        error = "another writer held " + path + " for " + std::to_string(timeoutMs) + " ms";
        return;
    }
    // Read access is all flock needs.
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open the lock " + path + ": " + std::strerror(errno);
        return;
    }
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held = true;
            return;
        }
        // Only a lock held elsewhere or a call cut short by a signal is worth another try.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = "cannot lock " + path + ": " + std::strerror(errno);
            return;
        }
        if (std::chrono::steady_clock::now() >= until) {
            error = "another writer held " + path + " for " + std::to_string(timeoutMs) + " ms";
            return;
        }
        std::this_thread::sleep_for(kRetry);
    }
}

FileLock::~FileLock() {
    if (fd >= 0) {
        if (held) flock(fd, LOCK_UN);
        close(fd);
    }
    // The turn ends after the unlock, so the next writer in line does not meet this one's lock.
    if (ticket != 0) EndTurn(path, ticket);
}

}  // namespace kova::platform
