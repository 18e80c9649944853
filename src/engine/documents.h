#pragma once
// Where the engine's configuration lies. The engine holds the parsed
// configuration and vocabulary documents itself (see KovaDll).
//
// A constant; any thread.
namespace kova {

// Relative to the process's current directory, like the log folders.
inline constexpr const char* kConfigPath = "cfg/kova_config.json";

}  // namespace kova
