#include "audio/segmentation_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/config_error.h"

namespace kova {
namespace {

constexpr double kMsPerBuffer = 50.0;
// The minimum speech and silence are at most the longest utterance: 19 s.
constexpr double kLongestUtteranceMs = kMaxUtteranceBuffers * kMsPerBuffer;
// The largest raw log energy a buffer can have: ln(32768^2) is 20.8.
constexpr double kLargestLogEnergy = 21.0;

[[noreturn]] void Refuse(const std::string& file, const char* key, const std::string& what) {
    throw ConfigValueError(file + ": \"" + key + "\": " + what);
}

// config[key] as a T; a value of another type raises ConfigValueError with
// the JSON library's message.
template <typename T>
T ValueOf(Json& config, const std::string& file, const char* key) {
    try {
        return config[key].get<T>();
    } catch (const Json::type_error& e) {
        Refuse(file, key, e.what());
    }
}

// A number from low to high, checked before any conversion, so a huge value
// is refused rather than converted out of range.
double NumberIn(Json& config, const std::string& file, const char* key, double low, double high, const char* unit) {
    const double value = ValueOf<double>(config, file, key);
    if (!(value >= low && value <= high)) {
        char range[160];
        std::snprintf(range, sizeof range, "must be %s from %g to %g", unit, low, high);
        Refuse(file, key, range);
    }
    return value;
}

// An optional number; nullopt when absent. null is no number: the same type
// error as for a required key.
std::optional<double> OptionalNumber(Json& config, const std::string& file, const char* key, double low, double high,
                                     const char* unit) {
    if (!config.contains(key)) return std::nullopt;
    return NumberIn(config, file, key, low, high, unit);
}

std::optional<float> AsFloat(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
}

std::optional<int32_t> AsBuffers(const std::optional<double>& ms) {
    if (!ms) return std::nullopt;
    return static_cast<int32_t>(*ms / kMsPerBuffer);
}

// A key given without the one it builds on would otherwise be silently off.
void Needs(const std::string& file, const char* key, bool given, const char* prerequisite, bool present) {
    if (given && !present) Refuse(file, key, std::string("needs \"") + prerequisite + "\", which is not set");
}

std::optional<FloorRules> ReadFloorRules(Json& config, const std::string& file) {
    const auto window = OptionalNumber(config, file, "vad_floor_window_msec", kMsPerBuffer,
                                       kMaxFloorBuffers * kMsPerBuffer, "milliseconds");
    const auto rise = OptionalNumber(config, file, "vad_floor_start_rise", 0, 20, "a log-energy difference");
    const auto margin = OptionalNumber(config, file, "vad_floor_end_margin", 0, 20, "a log-energy difference");
    const auto endSilence = OptionalNumber(config, file, "vad_floor_end_silence_msec", kMsPerBuffer, 5000, "milliseconds");
    const auto peakRise = OptionalNumber(config, file, "vad_floor_min_peak_rise", 0, 20, "a log-energy difference");
    const auto endCap = OptionalNumber(config, file, "vad_floor_end_cap", 0, 20, "a log-energy difference");
    const auto restart = OptionalNumber(config, file, "vad_floor_restart_rise", 0, 20, "a log-energy difference");

    Needs(file, "vad_floor_start_rise", rise.has_value(), "vad_floor_window_msec", window.has_value());
    Needs(file, "vad_floor_end_margin", margin.has_value(), "vad_floor_window_msec", window.has_value());
    Needs(file, "vad_floor_min_peak_rise", peakRise.has_value(), "vad_floor_start_rise", rise.has_value());
    Needs(file, "vad_floor_end_silence_msec", endSilence.has_value(), "vad_floor_end_margin", margin.has_value());
    Needs(file, "vad_floor_end_cap", endCap.has_value(), "vad_floor_end_margin", margin.has_value());
    Needs(file, "vad_floor_restart_rise", restart.has_value(), "vad_floor_end_margin", margin.has_value());
    if (!window) return std::nullopt;

    FloorRules rules;
    rules.windowBuffers = static_cast<int32_t>(*window / kMsPerBuffer);
    if (rise) rules.start = StartRiseRule{static_cast<float>(*rise), AsFloat(peakRise)};
    if (margin) rules.end = EndMarginRule{static_cast<float>(*margin), AsBuffers(endSilence), AsFloat(endCap),
                                          AsFloat(restart)};
    return rules;
}

SpeechRules ReadSpeechRules(Json& config, const std::string& file) {
    SpeechRules rules;
    if (config.contains("vad_min_speech_from_onset")) {
        rules.fromOnset = ValueOf<bool>(config, file, "vad_min_speech_from_onset");
    }
    rules.riseWindowBuffers = AsBuffers(OptionalNumber(config, file, "vad_energy_rise_window_msec", 300,
                                                       kMaxRiseWindowBuffers * kMsPerBuffer, "milliseconds"));
    rules.maxToneShare = AsFloat(OptionalNumber(config, file, "vad_max_tone_share", 0.01, 1, "a share"));
    rules.leadInBuffers = AsBuffers(OptionalNumber(config, file, "vad_lead_in_msec", kLeadInBuffers * kMsPerBuffer,
                                                   kMaxLeadInBuffers * kMsPerBuffer, "milliseconds"));
    const auto target = OptionalNumber(config, file, "vad_model_target_energy", 0, kLargestLogEnergy, "a log energy");
    const auto maxGain = OptionalNumber(config, file, "vad_model_max_gain", 1, 100, "a gain");
    Needs(file, "vad_model_max_gain", maxGain.has_value(), "vad_model_target_energy", target.has_value());
    if (target) {
        rules.modelLevel = ModelLevelRule{static_cast<float>(*target),
                                          maxGain ? static_cast<float>(*maxGain) : kDefaultModelMaxGain};
    }
    return rules;
}

}  // namespace

SegmentationSettings ReadSegmentationSettings(Json& config, const std::string& file) {
    SegmentationSettings s;
    s.energyThreshold = static_cast<float>(
        NumberIn(config, file, "vad_energy_th", 0, kLargestLogEnergy, "a log-energy difference"));
    s.minSilenceMs = static_cast<int32_t>(
        NumberIn(config, file, "vad_min_silence_duration_msec", 0, kLongestUtteranceMs, "milliseconds"));
    s.minSpeechMs = static_cast<int32_t>(
        NumberIn(config, file, "vad_min_speech_duration_msec", 0, kLongestUtteranceMs, "milliseconds"));
    s.floor = ReadFloorRules(config, file);
    s.speech = ReadSpeechRules(config, file);
    return s;
}

float ModelInputGain(float loudestEnergy, const std::optional<ModelLevelRule>& rule) {
    if (!rule) return 1.0f;
    // Energy is the log of a mean square: half of the difference is the log
    // of an amplitude ratio.
    const double gain = std::exp((static_cast<double>(rule->targetEnergy) - loudestEnergy) / 2.0);
    return static_cast<float>(std::clamp(gain, 1.0, static_cast<double>(std::max(1.0f, rule->maxGain))));
}

}  // namespace kova
