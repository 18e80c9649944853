#pragma once
// Where an engine's files lie: the configuration and the log folders under
// the engine's folder, and the paths the configuration names, taken
// relative to it. The folder is the current directory unless the host gave
// one (KovaCliNewIn); then nothing depends on the process's current
// directory, which an application may not choose (one installed under
// Program Files starts in a folder it cannot write to).
//
// Fixed at construction; any thread.
#include <string>

namespace kova {

// Relative to the engine's folder, like the log folders.
inline constexpr const char* kConfigPath = "cfg/kova_config.json";

class EngineFolder {
public:
    // root: "" for the current directory (every path then reads exactly
    // as it did before there was a folder to choose).
    explicit EngineFolder(std::string root = "");

    const std::string& Root() const { return root; }
    std::string Config() const { return Resolve(kConfigPath); }
    std::string Log() const;
    std::string Wav() const;
    // A path of the configuration: an absolute one as it is, a relative one
    // under the folder.
    std::string Resolve(const std::string& path) const;

private:
    std::string root;
};

}  // namespace kova
