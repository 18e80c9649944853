#include "engine/config_writer.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "engine/documents.h"

namespace kova {
namespace {

// The new file gets the old one's mode, and its owner and group where this
// process may set them: an administrator's 0640 stays 0640.
void KeepOwnership(const std::string& original, const std::string& replacement, std::string& warning) {
#ifndef _WIN32
    struct stat old {};
    if (stat(original.c_str(), &old) != 0) return;
    if (chown(replacement.c_str(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
        warning = "owner and group not kept: " + std::string(std::strerror(errno));
    }
    if (chmod(replacement.c_str(), old.st_mode & 07777) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(old.st_mode & 07777));
        warning = std::string("mode ") + mode + " not kept: " + std::strerror(errno);
    }
#else
    (void)original;
    (void)replacement;
    (void)warning;
#endif
}

}  // namespace

bool WriteConfigFile(const Json& config, const std::string& path, std::string& reason, std::string& warning) {
    std::string text;
    try {
        text = config.dump(4) + "\n";
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    }
    // A configuration that is a link (a managed deployment) is rewritten at
    // its target, so the link stays.
    std::error_code error;
    std::string target = path;
    if (std::filesystem::is_symlink(path, error)) {
        target = std::filesystem::canonical(path, error).string();
        if (error) {
            reason = "cannot follow the link " + path + ": " + error.message();
            return false;
        }
    }
    const std::string temporary = target + ".tmp";
    {
        // Text mode: on Windows the file gets the platform's line ends, like
        // the file the user edits.
        std::ofstream out(temporary, std::ios::out | std::ios::trunc);
        if (!out) {
            reason = "cannot create " + temporary;
            return false;
        }
        out << text;
        out.close();
        if (!out) {
            reason = "cannot write " + temporary;
            std::remove(temporary.c_str());
            return false;
        }
    }
    KeepOwnership(target, temporary, warning);
    std::filesystem::rename(temporary, target, error);
    if (error) {
        reason = "cannot replace " + target + ": " + error.message();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

void SetConfigLanguage(const Messages& out, const std::string& path, Json& config, const std::string& lang,
                       bool fileWasRead) {
    const Json value = lang;
    Json& slot = config["lang"];
    if (slot == value) return;
    slot = value;
    out.Say(Stream::Out, "KOVA: set lang -> " + slot.dump());

    if (!fileWasRead) {
        out.Say(Stream::Out,
                "KOVA: ** " + path + " was not loaded; the new language is not written to it");
        return;
    }
    std::string reason;
    std::string warning;
    if (!WriteConfigFile(config, path, reason, warning)) {
        out.Say(Stream::Out, "KOVA: ** could not rewrite " + path + ": " + reason);
    } else if (!warning.empty()) {
        out.Say(Stream::Out, "KOVA: ** " + path + " rewritten, but its " + warning);
    }
}

}  // namespace kova
