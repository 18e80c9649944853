#pragma once
// The two process-wide JSON documents every part of the engine reads.
//
// Both are insertion-ordered, so a rewritten configuration keeps the member
// order the user wrote. Looking a key up with operator[] adds it as null when
// absent; the loaders rely on that (an absent key and a null one behave the
// same everywhere). They are filled on the host's thread during engine
// construction, before the engine's threads read them.
#include "common/json.h"

namespace kova {

extern Json EngineConfig;
extern Json Vocabulary;

// Relative to the process's current directory, like the log folders.
inline constexpr const char* kConfigPath = "cfg/kova_config.json";

}  // namespace kova
