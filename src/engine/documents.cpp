#include "engine/documents.h"

#include <filesystem>

#include "audio/utterance_writer.h"

namespace kova {

EngineFolder::EngineFolder(std::string root) : root(std::move(root)) {}

std::string EngineFolder::Log() const { return Resolve("log"); }

std::string EngineFolder::Wav() const {
    // Below the current directory the utterance folder keeps the
    // platform's own separator, as it always was written.
    return root.empty() ? std::string(kWavFolder) : Resolve(kWavFolder);
}

std::string EngineFolder::Resolve(const std::string& path) const {
    if (root.empty() || path.empty()) return path;
    // Only the form of the path is looked at, so its bytes go through as
    // they are.
    const std::filesystem::path given(path);
    if (given.has_root_name() || given.has_root_directory()) return path;
    // Joined with the platform's own separator, so the names in the lines
    // read as a person types them there.
#ifdef _WIN32
    std::string relative = path;
    for (char& c : relative) {
        if (c == '/') c = '\\';
    }
    const char separator = '\\';
#else
    const std::string& relative = path;
    const char separator = '/';
#endif
    const char last = root.back();
    return last == '/' || last == '\\' ? root + relative : root + separator + relative;
}

}  // namespace kova
