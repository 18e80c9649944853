/*
 * Locks one byte of the lock file after winning a turn among this process's writers. Both waits
 * share one deadline: with 500 ms allowed and 400 spent on the turn, about 100 remain for the
 * file. A failure leaves its reason in error, and the destructor undoes the steps that succeeded.
 */
#include "platform/file_lock.h"

#include "platform/lock_turns.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace kova::platform {
namespace {
constexpr std::chrono::milliseconds kRetry(10);
}  // namespace

FileLock::FileLock(const std::string& path, uint32_t timeoutMs) : path(path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!AwaitTurn(path, until, ticket)) {
        // AwaitTurn has already withdrawn the ticket; zero keeps the destructor from ending it
        // again.
        ticket = 0;
        error = "another writer held " + path + " for " + std::to_string(timeoutMs) + " ms";
        return;
    }
    // Shared for reading and writing: every writer opens it; the byte
    // range lock is what excludes. A link is opened as itself.
    const std::wstring wide = std::filesystem::u8path(path).wstring();
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open the lock " + path + " (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    handle = file;
    for (;;) {
        // The zeroed offset and a length of 1 name byte 0, the same range the destructor has to
        // unlock.
        OVERLAPPED at{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            held = true;
            return;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            error = "cannot lock " + path + " (error " + std::to_string(code) + ")";
            return;
        }
        // Tested after a try, so even a timeout of 0 gets one attempt once the turn is won.
        if (std::chrono::steady_clock::now() >= until) {
            error = "another writer held " + path + " for " + std::to_string(timeoutMs) + " ms";
            return;
        }
        std::this_thread::sleep_for(kRetry);
    }
}

FileLock::~FileLock() {
    if (handle) {
        if (held) {
            OVERLAPPED at{};
            UnlockFileEx(handle, 0, 1, 0, &at);
        }
        CloseHandle(handle);
    }
    if (ticket != 0) EndTurn(path, ticket);
}

}  // namespace kova::platform
