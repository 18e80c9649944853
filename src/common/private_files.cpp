/*
 * Creates folders and files with owner-only modes on POSIX, and on Windows leaves access rules to
 * the system. Both POSIX functions tell a fresh creation from an existing entry by the EEXIST
 * error, and set the mode only on what they created.
 */
#include "common/private_files.h"

#include <cerrno>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kova {

#ifdef _WIN32

void CreatePrivateDirectories(const std::string& path, std::error_code& error) {
    std::filesystem::create_directories(path, error);
}

std::FILE* OpenPrivateFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

#else

namespace {
constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;
}  // namespace

void CreatePrivateDirectories(const std::string& path, std::error_code& error) {
    error.clear();
    std::filesystem::path prefix;
    // mkdir makes one level at a time, so "log/a" tries "log" and then "log/a".
    for (const auto& part : std::filesystem::path(path)) {
        prefix /= part;
        if (mkdir(prefix.c_str(), kPrivateFolder) == 0) {
            // mkdir's mode passes through the umask; the folder is ours.
            chmod(prefix.c_str(), kPrivateFolder);
        } else if (errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return;
        }
    }
    // EEXIST also comes back for a plain file, so the finished path must still prove to be a
    // folder.
    if (!std::filesystem::is_directory(path, error) && !error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
}

std::FILE* OpenPrivateFile(const std::string& path, const char* mode) {
    const bool append = mode[0] == 'a';
    const int flags = O_WRONLY | (append ? O_APPEND : O_TRUNC);
    // Created here, it is given the private mode; found, it keeps its own.
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFile);
    if (fd >= 0) {
        fchmod(fd, kPrivateFile);
    } else if (errno == EEXIST) {
        // O_CREAT is left out: a file removed since the first attempt gives nullptr, not a new
        // file whose mode was never set.
        fd = open(path.c_str(), flags | O_CLOEXEC);
    }
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, append ? "a" : "w");
    // fdopen takes over the descriptor only when it succeeds.
    if (file == nullptr) close(fd);
    return file;
}

#endif

}  // namespace kova
