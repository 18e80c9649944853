#pragma once
// Reading and checking the configuration and the vocabulary at engine
// construction, on the host's thread.
//
// The checks report on the console and return 1; values of the wrong type
// raise ConfigValueError, which names the file and the key.
#include <stdexcept>
#include <string>

#include "asr/asr_settings.h"
#include "audio/segmentation_settings.h"
#include "command/command_parser.h"
#include "common/config_values.h"
#include "common/messages.h"
#include "common/json.h"
#include "common/setting.h"
#include "engine/documents.h"
#include "platform/pcm_source.h"

class KovaCliInt;

namespace kova {

// What the constructor takes from the configuration once it passed its check.
struct EngineSettings {
    int waitLimitMs = 0;
    std::string modelPath;
    // "vad_energy_th", the two durations and the optional room rules, read
    // by ReadSegmentationSettings.
    SegmentationSettings segmentation;
    // From the vocabulary file's name; its error (no "asr_config_fn") is
    // raised at every utterance.
    Setting<ParserKind> parser;
    // "asr_join_window_msec" in whole buffers: an utterance starting this
    // soon after one whose text held no command is sent with it; 0: never.
    int32_t joinWindowBuffers = 0;
};

// What the host chooses for itself: the microphone, the console, and whether
// patient audio is kept at rest.
struct HostSettings {
    // "audio_device": a number (the device's place in KovaListDevices) or a
    // name; absent, the environment's choice (KOVA_AUDIO_DEVICE), else
    // device 0.
    platform::DeviceChoice device;
    // "console_output": false keeps the engine's lines off the console (they
    // still reach the log callback and the daily log).
    bool consoleOutput = true;
    // "save_utterance_wav": false writes no WAV file of any utterance.
    bool saveUtteranceWav = true;
};

// Reads the host's keys of a configuration (an object); a value of the
// wrong type or out of range raises ConfigValueError naming file and key.
HostSettings ReadHostSettings(Json& config, const ConfigSource& file);

// Loads the configuration at path (the engine's folder's kConfigPath) into
// config and checks it. 0: loaded and usable; 1: missing, unparsable, wrong
// version or missing keys (with a console line, also kept in problem).
// Hands "patient_id" to engine.setPatientId. parsed tells the caller whether
// config now holds this file's content (even if the check failed), so a
// later rewrite never replaces a file that was not read. Lookups add absent
// keys as null, which a rewrite keeps.
// Every key looked up is noted in known.
int LoadConfig(const Messages& out, const std::string& path, Json& config, KovaCliInt& engine, bool& parsed,
               ConfigKeys& known, std::string& problem);

// Reads the settings in order, printing their lines and loading the
// vocabulary named by "asr_config_fn" into vocabulary, noting every key
// looked up in known. A vocabulary file that cannot be read or parsed
// raises ConfigValueError naming the key and the file (the engine could
// parse nothing with it); one whose "user" differs only prints, and is used.
// The vocabulary and the model are taken relative to folder.
EngineSettings ReadSettings(const Messages& out, const EngineFolder& folder, Json& config, Json& vocabulary,
                            ConfigKeys& known);

// Loads a vocabulary file into vocabulary. 0: loaded and its "user" matches
// config's; 1 otherwise. A mismatching vocabulary stays loaded.
int LoadVocabulary(const Messages& out, const std::string& path, const Json& config, Json& vocabulary);

}  // namespace kova
