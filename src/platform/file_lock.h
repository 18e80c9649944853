#pragma once
// An advisory lock on a file of its own, held for the lock's life: what
// keeps writers of one file (engines in one process, processes on one
// folder) from interleaving, writers of this process taking their turns in
// the order they came (platform/lock_turns.h). POSIX: flock, which belongs to the open file,
// so two engines in one process exclude each other as two processes do;
// Windows: LockFileEx on the lock file's handle. The lock file is made
// when missing (owner-only, never through a link) and never removed:
// removing it would let a writer lock a name another has just replaced.
//
// Any thread; one object per holder.
#include <cstdint>
#include <string>

namespace kova::platform {

class FileLock {
public:
    // Waits at most timeoutMs for the lock.
    FileLock(const std::string& path, uint32_t timeoutMs);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return held; }
    // Why the lock is not held.
    const std::string& Error() const { return error; }

private:
    const std::string path;
    uint64_t ticket = 0;  // this process's turn at path (0: none)
    bool held = false;
    std::string error;
#ifdef _WIN32
    void* handle = nullptr;
#else
    int fd = -1;
#endif
};

}  // namespace kova::platform
