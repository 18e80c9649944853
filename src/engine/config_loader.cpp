#include "engine/config_loader.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <optional>

#include "command/vocabulary.h"
#include "engine/documents.h"
#include "engine/limits.h"
#include "kova/kova_api.h"

namespace kova {
namespace {

constexpr const char* kExpectedVersion = "3.0";

// Parses a whole file strictly (no comments, nothing after the value).
// A parse error prints "exception: " and leaves target unchanged.
bool ParseInto(const Messages& out, std::ifstream& in, Json& target) {
    try {
        Json parsed = Json::parse(in);
        target = std::move(parsed);
        return true;
    } catch (const std::exception& e) {
        out.Say(Stream::Log, std::string("exception: ") + e.what());
        return false;
    }
}

// The vocabulary file's name chooses the clinic parser.
constexpr const char* kClinicMarker = "tessaro";

// config[key] as a T; a value of another type raises ConfigValueError.
template <typename T>
T ConfigValue(Json& config, const char* key) {
    try {
        return config[key].get<T>();
    } catch (const Json::type_error& e) {
        throw ConfigValueError(std::string(kConfigPath) + ": \"" + key + "\": " + e.what());
    }
}

// An optional number of at least low and at most high; nullopt when absent.
// null is no number: the same type error as for a required key.
std::optional<double> OptionalNumber(Json& config, const char* key, double low, double high, const char* unit) {
    if (!config.contains(key)) return std::nullopt;
    const double value = ConfigValue<double>(config, key);
    if (!(value >= low && value <= high)) {
        char range[160];
        std::snprintf(range, sizeof range, "must be %s from %g to %g", unit, low, high);
        throw ConfigValueError(std::string(kConfigPath) + ": \"" + key + "\": " + range);
    }
    return value;
}

FloorRules ReadFloorRules(Json& config) {
    FloorRules rules;
    const auto window = OptionalNumber(config, "vad_floor_window_msec", 50, kMaxFloorBuffers * 50.0, "milliseconds");
    const auto rise = OptionalNumber(config, "vad_floor_start_rise", 0, 20, "a log-energy difference");
    const auto margin = OptionalNumber(config, "vad_floor_end_margin", 0, 20, "a log-energy difference");
    const auto endSilence = OptionalNumber(config, "vad_floor_end_silence_msec", 50, 5000, "milliseconds");
    const auto peakRise = OptionalNumber(config, "vad_floor_min_peak_rise", 0, 20, "a log-energy difference");
    const auto endCap = OptionalNumber(config, "vad_floor_end_cap", 0, 20, "a log-energy difference");
    const auto restart = OptionalNumber(config, "vad_floor_restart_rise", 0, 20, "a log-energy difference");
    if (!window) return rules;
    rules.floorBuffers = static_cast<int32_t>(*window / 50.0);
    if (rise) rules.startRise = static_cast<float>(*rise);
    if (margin) rules.endMargin = static_cast<float>(*margin);
    if (endSilence) rules.endSilenceBuffers = static_cast<int32_t>(*endSilence / 50.0);
    if (peakRise) rules.minPeakRise = static_cast<float>(*peakRise);
    if (endCap) rules.endFloorCap = static_cast<float>(*endCap);
    if (restart) rules.restartRise = static_cast<float>(*restart);
    return rules;
}

SpeechRules ReadSpeechRules(Json& config) {
    SpeechRules rules;
    if (config.contains("vad_min_speech_from_onset")) {
        rules.fromOnset = ConfigValue<bool>(config, "vad_min_speech_from_onset");
    }
    const auto riseWindow = OptionalNumber(config, "vad_energy_rise_window_msec", 300,
                                           kMaxRiseWindowBuffers * 50.0, "milliseconds");
    if (riseWindow) rules.riseWindowBuffers = static_cast<int32_t>(*riseWindow / 50.0);
    const auto toneShare = OptionalNumber(config, "vad_max_tone_share", 0.01, 1, "a share");
    if (toneShare) rules.maxToneShare = static_cast<float>(*toneShare);
    const auto leadIn = OptionalNumber(config, "vad_lead_in_msec", kLeadInBuffers * 50.0, kMaxLeadInBuffers * 50.0,
                                       "milliseconds");
    if (leadIn) rules.leadInBuffers = static_cast<int32_t>(*leadIn / 50.0);
    const auto target = OptionalNumber(config, "vad_model_target_energy", 0, 21, "a log energy");
    const auto maxGain = OptionalNumber(config, "vad_model_max_gain", 1, 100, "a gain");
    if (target) rules.modelTargetEnergy = static_cast<float>(*target);
    if (maxGain) rules.modelMaxGain = static_cast<float>(*maxGain);
    return rules;
}

void ReportVersionError(const Messages& out, const char* format) {
    char logLine[kLogLineBytes];
    std::snprintf(logLine, sizeof logLine, format, kExpectedVersion);
    out.Record(Stream::Err, logLine);
}

}  // namespace

int LoadConfig(const Messages& out, Json& config, KovaCliInt& engine, bool& parsed) {
    parsed = false;
    std::ifstream in(kConfigPath);
    if (!in) {
        out.Say(Stream::Out, std::string("** Error: user config not exist ") + kConfigPath);
        return 1;
    }
    out.Say(Stream::Out, std::string("KOVA: Loading ") + kConfigPath);
    if (!ParseInto(out, in, config)) return 1;
    parsed = true;
    in.close();

    if (config["version"].is_null()) {
        ReportVersionError(out, "** KOVA: ERROR - user_cfg NO VERSION INFO **");
        return 1;
    }
    if (ConfigValue<std::string>(config, "version") != kExpectedVersion) {
        ReportVersionError(out, "** KOVA: ERROR - user_cfg VERSION -> %s **");
        return 1;
    }
    if (config["user"].is_null()) {
        out.Say(Stream::Out, std::string("** Error: check user in ") + kConfigPath);
        return 1;
    }
    if (config["lang"].is_null() || config["asr_server_ip"].is_null() ||
        config["asr_server_port"].is_null()) {
        out.Say(Stream::Out, std::string("** Value Error: Check ") + kConfigPath);
        return 1;
    }
    const std::string patientId = ConfigValue<std::string>(config, "patient_id");
    engine.setPatientId(patientId.c_str());
    return 0;
}

EngineSettings ReadSettings(const Messages& out, Json& config, Json& vocabulary) {
    EngineSettings s;
    // Computed in 64 bits and held at the largest int: a long wait written
    // in seconds must not wrap into a negative (never firing) limit.
    const int64_t waitMs = static_cast<int64_t>(ConfigValue<int>(config, "asr_wait_time_sec")) * 1000;
    s.waitLimitMs = static_cast<int>(std::max<int64_t>(
        std::numeric_limits<int>::min(), std::min<int64_t>(waitMs, std::numeric_limits<int>::max())));

    out.Say(Stream::Out, "KOVA: Setting user: " + config["user"].dump());

    const Json& vocabularyFile = config["asr_config_fn"];
    if (!vocabularyFile.is_null()) {
        const std::string vocabularyPath = ConfigValue<std::string>(config, "asr_config_fn");
        LoadVocabulary(out, vocabularyPath, config, vocabulary);
        s.parser = vocabularyPath.find(kClinicMarker) != std::string::npos ? ParserKind::Clinic : ParserKind::Default;
    } else {
        s.parser = Setting<ParserKind>::Failed(Setting<std::string>::From(vocabularyFile).Error());
    }

    s.modelPath = ConfigValue<std::string>(config, "vad_mdl_fn");
    s.energyThreshold = ConfigValue<float>(config, "vad_energy_th");
    char line[kMessageBytes];
    std::snprintf(line, sizeof line, "KOVA: set vad_energy_th %.1f \n", s.energyThreshold);
    out.Write(Stream::Out, line);
    s.minSilenceMs = ConfigValue<int>(config, "vad_min_silence_duration_msec");
    s.minSpeechMs = ConfigValue<int>(config, "vad_min_speech_duration_msec");
    s.floorRules = ReadFloorRules(config);
    s.speechRules = ReadSpeechRules(config);
    return s;
}

int LoadVocabulary(const Messages& out, const std::string& path, const Json& config, Json& vocabulary) {
    std::ifstream in(path);
    if (!in) {
        out.Say(Stream::Out, "** Error: asr config not exist " + path);
        return 1;
    }
    out.Say(Stream::Out, "KOVA: Loading " + path);
    if (!ParseInto(out, in, vocabulary)) return 1;

    // A vocabulary with a problem is still loaded and used; the
    // lines tell the person who wrote it what every parse will trip over.
    if (vocabulary.is_object()) {
        for (const std::string& problem : CheckVocabulary(vocabulary, MemberOrNull(config, "lang"))) {
            out.Say(Stream::Out, "** Error: " + path + ": " + problem);
        }
    }

    if (vocabulary["user"].is_null() || vocabulary["user"] != MemberOrNull(config, "user")) {
        out.Say(Stream::Out, "** Error: check user in " + path);
        return 1;
    }
    return 0;
}

}  // namespace kova
