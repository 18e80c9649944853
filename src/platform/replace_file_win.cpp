#include "platform/replace_file.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace kova::platform {
namespace {

constexpr int kNameAttempts = 8;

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
    // ReplaceFileW gives the new content the old file's access rules,
    // owner and attributes; a target that is not there yet is a rename.
    if (!ReplaceFileW(Wide(target).c_str(), Wide(temporary).c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                      nullptr, nullptr)) {
        code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND ||
            !MoveFileExW(Wide(temporary).c_str(), Wide(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
            if (code == ERROR_FILE_NOT_FOUND) code = GetLastError();
            reason = Reason("cannot replace " + target, code);
            DeleteFileW(Wide(temporary).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace kova::platform
