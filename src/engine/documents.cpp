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
    const char last = root.back();
    return last == '/' || last == '\\' ? root + path : root + "/" + path;
}

}  // namespace kova
