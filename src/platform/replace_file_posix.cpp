#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace kova::platform {
namespace {

constexpr mode_t kNewFileMode = 0600;  // when there is no old file to take it from
constexpr int kNameAttempts = 8;

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string RandomSuffix() {
    std::random_device device;
    char text[32];
    std::snprintf(text, sizeof text, ".tmp-%08x%08x", device(), device());
    return text;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool ReplaceFileContent(const std::string& target, const std::string& text, std::string& reason) {
    struct stat old {};
    const bool hasOld = stat(target.c_str(), &old) == 0;
    const mode_t mode = hasOld ? (old.st_mode & 07777) : kNewFileMode;

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temporary = target + RandomSuffix();
        // Permission bits only ever narrowed by the umask: never wider than
        // the old file's while the text goes in.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        reason = Reason("cannot create " + temporary);
        return false;
    }
    auto fail = [&](const std::string& why) {
        reason = why;
        close(fd);
        unlink(temporary.c_str());
        return false;
    };
    // The owner first (a change of owner may clear the set-id bits), then
    // the exact mode. Giving a file away takes privilege; keeping one's own
    // account and group never does.
    if (hasOld && fchown(fd, old.st_uid, old.st_gid) != 0) {
        return fail(Reason(target + " belongs to user " + std::to_string(old.st_uid) + ", group " +
                           std::to_string(old.st_gid) + ", which its replacement cannot be given"));
    }
    if (fchmod(fd, mode) != 0) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        return fail(Reason(std::string("cannot give the replacement the mode ") + octal));
    }
    if (!WriteAll(fd, text)) return fail(Reason("cannot write " + temporary));
    if (fsync(fd) != 0) return fail(Reason("cannot write " + temporary));
    if (close(fd) != 0) {
        reason = Reason("cannot write " + temporary);
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        reason = Reason("cannot replace " + target);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace kova::platform
