#pragma once
// Reading and checking the configuration and the vocabulary at engine
// construction, on the host's thread.
//
// The checks report on the console and return 1; values of the wrong type
// raise ConfigValueError, which names the file and the key.
#include <stdexcept>
#include <string>

#include "common/daily_log.h"

class KovaCliInt;

namespace kova {

// A configuration value of the wrong type (or a required one absent):
// "cfg/kova_config.json: "KEY": " and the JSON library's message.
class ConfigValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the constructor takes from the configuration once it passed its check.
struct EngineSettings {
    int waitLimitMs = 0;
    std::string modelPath;
    float energyThreshold = 0.0f;
    int minSilenceMs = 0;
    int minSpeechMs = 0;
};

// Loads kConfigPath into EngineConfig and checks it. 0: loaded and usable;
// 1: missing, unparsable, wrong version or missing keys (with a console
// line). Hands "patient_id" to engine.setPatientId. parsed tells the caller
// whether EngineConfig now holds this file's content (even if the check
// failed), so a later rewrite never replaces a file that was not read.
int LoadConfig(const DailyLog& log, KovaCliInt& engine, bool& parsed);

// Reads the settings in order, printing their lines and loading the
// vocabulary named by "asr_config_fn" (whose failure only prints).
EngineSettings ReadSettings();

// Loads a vocabulary file into Vocabulary. 0: loaded and its "user" matches
// the configuration's; 1 otherwise. A mismatching vocabulary stays loaded.
int LoadVocabulary(const std::string& path);

}  // namespace kova
