#include "engine/config_writer.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "engine/documents.h"

namespace kova {

bool WriteConfigFile(const Json& config, const std::string& path, std::string& reason) {
    std::string text;
    try {
        text = config.dump(4) + "\n";
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    }
    const std::string temporary = path + ".tmp";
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
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        reason = "cannot replace " + path + ": " + error.message();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

void SetConfigLanguage(Json& config, const std::string& lang, bool fileWasRead) {
    const Json value = lang;
    Json& slot = config["lang"];
    if (slot == value) return;
    slot = value;
    std::cout << "KOVA: set lang -> " << slot.dump() << std::endl;

    if (!fileWasRead) {
        std::cout << "KOVA: ** " << kConfigPath
                  << " was not loaded; the new language is not written to it" << std::endl;
        return;
    }
    std::string reason;
    if (!WriteConfigFile(config, kConfigPath, reason)) {
        std::cout << "KOVA: ** could not rewrite " << kConfigPath << ": " << reason << std::endl;
    }
}

}  // namespace kova
