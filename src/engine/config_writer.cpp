#include "engine/config_writer.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/documents.h"
#include "platform/file_lock.h"
#include "platform/replace_file.h"

namespace kova {
namespace {

// How long a language change waits for another writer of the file (an
// engine of another process, a stalled disk) before it is refused.
constexpr uint32_t kLockWaitMs = 5000;

// The file as it is now, when it holds an object; null otherwise.
Json ReadCurrent(const std::string& path) {
    std::ifstream in(path);
    if (!in) return Json();
    try {
        Json current = Json::parse(in);
        return current.is_object() ? current : Json();
    } catch (const std::exception&) {
        return Json();
    }
}

}  // namespace

bool WriteConfigLanguage(const Json& config, const std::string& lang, const std::string& path, std::string& reason) {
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
    // Held from the read to the rename, so two writers never interleave.
    const platform::FileLock lock(target + ".lock", kLockWaitMs);
    if (!lock.Held()) {
        reason = lock.Error();
        return false;
    }
    std::string text;
    try {
        Json updated = ReadCurrent(target);
        if (updated.is_null()) {
            updated = config;
        } else {
            // The keys the engine looked up and the file lacks (a missing
            // "asr_config_fn" reads as null) are written, as they always were.
            for (const auto& [key, value] : config.items()) {
                if (!updated.contains(key)) updated[key] = value;
            }
        }
        updated["lang"] = lang;
        text = updated.dump(4) + "\n";
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    }
    return platform::ReplaceFileContent(target, text, reason);
}

bool SetConfigLanguage(const Messages& out, const std::string& path, Json& config, const std::string& lang,
                       bool fileWasRead) {
    const Json value = lang;
    if (config.is_object() && config.contains("lang") && config["lang"] == value) return true;
    out.Say(Stream::Out, "KOVA: set lang -> " + value.dump());
    if (!fileWasRead) {
        config["lang"] = value;
        out.Say(Stream::Out,
                "KOVA: ** " + path + " was not loaded; the new language is not written to it");
        return true;
    }
    std::string reason;
    if (!WriteConfigLanguage(config, lang, path, reason)) {
        out.Say(Stream::Out, "KOVA: ** could not rewrite " + path + ": " + reason +
                                 "; the language stays " + (config.contains("lang") ? config["lang"].dump() : "unset"));
        return false;
    }
    config["lang"] = value;
    return true;
}

}  // namespace kova
