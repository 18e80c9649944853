#include "platform/replace_file.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace kova::platform {
namespace {

constexpr int kNameAttempts = 8;
// How long a replacement waits for readers of the old file: 50 tries 20 ms
// apart.
constexpr int kReplaceAttempts = 50;
constexpr DWORD kReplaceRetryMs = 20;

std::string Reason(const std::string& what, DWORD code) { return what + " (error " + std::to_string(code) + ")"; }

std::string RandomSuffix() {
    std::random_device device;
    char text[32];
    std::snprintf(text, sizeof text, ".tmp-%08x%08x", device(), device());
    return text;
}

std::wstring Wide(const std::string& path) { return std::filesystem::u8path(path).wstring(); }

}  // namespace

bool ReplaceFileContent(const std::string& target, const std::string& text, std::string& reason) {
    // What a file written in text mode would hold.
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD code = 0;
    for (int attempt = 0; attempt < kNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = target + RandomSuffix();
        // CREATE_NEW fails on any name that exists, a link included; no
        // sharing while it is written.
        file = CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        code = GetLastError();
        if (file == INVALID_HANDLE_VALUE && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        reason = Reason("cannot create " + temporary, code);
        return false;
    }
    DWORD written = 0;
    const bool wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size() && FlushFileBuffers(file);
    code = GetLastError();
    CloseHandle(file);
    if (!wrote) {
        reason = Reason("cannot write " + temporary, code);
        DeleteFileW(Wide(temporary).c_str());
        return false;
    }
    // A rename within the folder, which is atomic: ReplaceFileW would keep
    // the old file's access rules but moves the old file aside first, so a
    // reader could find no file at all. The new file has the folder's
    // rules, as every file the engine creates there.
    const std::wstring from = std::filesystem::absolute(std::filesystem::u8path(temporary)).make_preferred().wstring();
    const std::wstring to = std::filesystem::absolute(std::filesystem::u8path(target)).make_preferred().wstring();
    // A reader that has the old file open without sharing its deletion (any
    // program reading it, the next engine starting) refuses the rename for
    // as long as it reads: tried again for a moment.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
        code = GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt >= kReplaceAttempts) {
            reason = Reason("cannot replace " + target, code);
            DeleteFileW(from.c_str());
            return false;
        }
        Sleep(kReplaceRetryMs);
    }
    return true;
}

}  // namespace kova::platform
