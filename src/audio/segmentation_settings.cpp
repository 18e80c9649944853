#include "audio/segmentation_settings.h"

#include <algorithm>
#include <cmath>

#include "common/config_values.h"

namespace kova {
namespace {

constexpr double kMsPerBuffer = 50.0;
// The minimum speech and silence are at most the longest utterance: 19 s.
constexpr double kLongestUtteranceMs = kMaxUtteranceBuffers * kMsPerBuffer;
// The largest raw log energy a buffer can have: ln(32768^2) is 20.8.
constexpr double kLargestLogEnergy = 21.0;

std::optional<float> AsFloat(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
}

std::optional<int32_t> AsBuffers(const std::optional<double>& ms) {
    if (!ms) return std::nullopt;
    return static_cast<int32_t>(*ms / kMsPerBuffer);
}

// A key given without the one it builds on would otherwise be silently off.
void Needs(const ConfigSource& file, const char* key, bool given, const char* prerequisite, bool present) {
    if (given && !present) RefuseConfigValue(file.name, key, std::string("needs \"") + prerequisite + "\", which is not set");
}

std::optional<FloorRules> ReadFloorRules(Json& config, const ConfigSource& file) {
    const auto window = OptionalConfigNumber(config, file, "vad_floor_window_msec", kMsPerBuffer,
                                       kMaxFloorBuffers * kMsPerBuffer, "milliseconds");
    const auto rise = OptionalConfigNumber(config, file, "vad_floor_start_rise", 0, 20, "a log-energy difference");
    const auto margin = OptionalConfigNumber(config, file, "vad_floor_end_margin", 0, 20, "a log-energy difference");
    const auto endSilence = OptionalConfigNumber(config, file, "vad_floor_end_silence_msec", kMsPerBuffer, 5000, "milliseconds");
    const auto peakRise = OptionalConfigNumber(config, file, "vad_floor_min_peak_rise", 0, 20, "a log-energy difference");
    const auto endCap = OptionalConfigNumber(config, file, "vad_floor_end_cap", 0, 20, "a log-energy difference");
    const auto restart = OptionalConfigNumber(config, file, "vad_floor_restart_rise", 0, 20, "a log-energy difference");
    const auto audible = OptionalConfigNumber(config, file, "vad_floor_audible_rise", 0, 20, "a log-energy difference");
    const auto quiet = OptionalConfigNumber(config, file, "vad_floor_end_quiet_msec", kMsPerBuffer, 5000, "milliseconds");

    Needs(file, "vad_floor_start_rise", rise.has_value(), "vad_floor_window_msec", window.has_value());
    Needs(file, "vad_floor_end_margin", margin.has_value(), "vad_floor_window_msec", window.has_value());
    Needs(file, "vad_floor_min_peak_rise", peakRise.has_value(), "vad_floor_start_rise", rise.has_value());
    Needs(file, "vad_floor_end_silence_msec", endSilence.has_value(), "vad_floor_end_margin", margin.has_value());
    Needs(file, "vad_floor_end_cap", endCap.has_value(), "vad_floor_end_margin", margin.has_value());
    Needs(file, "vad_floor_restart_rise", restart.has_value(), "vad_floor_end_margin", margin.has_value());
    Needs(file, "vad_floor_audible_rise", audible.has_value(), "vad_floor_end_margin", margin.has_value());
    Needs(file, "vad_floor_end_quiet_msec", quiet.has_value(), "vad_floor_end_margin", margin.has_value());
    if (!window) return std::nullopt;

    FloorRules rules;
    rules.windowBuffers = static_cast<int32_t>(*window / kMsPerBuffer);
    if (rise) rules.start = StartRiseRule{static_cast<float>(*rise), AsFloat(peakRise)};
    if (margin) rules.end = EndMarginRule{static_cast<float>(*margin), AsBuffers(endSilence), AsFloat(endCap),
                                          AsFloat(restart), AsBuffers(quiet), AsFloat(audible)};
    return rules;
}

std::optional<SpeakerReturnRule> ReadSpeakerReturn(Json& config, const ConfigSource& file) {
    const auto valley = OptionalConfigNumber(config, file, "vad_return_valley_msec", kMsPerBuffer, 5000, "milliseconds");
    const auto depth = OptionalConfigNumber(config, file, "vad_return_depth", 0, 20, "a log-energy difference");
    const auto rise = OptionalConfigNumber(config, file, "vad_return_rise", 0, 20, "a log-energy difference");
    // The three make one rule: any of them alone would be silently off or
    // run on a value nobody chose.
    Needs(file, "vad_return_depth", depth.has_value(), "vad_return_valley_msec", valley.has_value());
    Needs(file, "vad_return_rise", rise.has_value(), "vad_return_valley_msec", valley.has_value());
    Needs(file, "vad_return_valley_msec", valley.has_value(), "vad_return_depth", depth.has_value());
    Needs(file, "vad_return_valley_msec", valley.has_value(), "vad_return_rise", rise.has_value());
    if (!valley) return std::nullopt;
    return SpeakerReturnRule{*AsBuffers(valley), static_cast<float>(*depth), static_cast<float>(*rise)};
}

SpeechRules ReadSpeechRules(Json& config, const ConfigSource& file) {
    SpeechRules rules;
    if (config.contains("vad_min_speech_from_onset")) {
        rules.fromOnset = ConfigValue<bool>(config, file, "vad_min_speech_from_onset");
    }
    rules.riseWindowBuffers = AsBuffers(OptionalConfigNumber(config, file, "vad_energy_rise_window_msec", 300,
                                                       kMaxRiseWindowBuffers * kMsPerBuffer, "milliseconds"));
    rules.maxToneShare = AsFloat(OptionalConfigNumber(config, file, "vad_max_tone_share", 0.01, 1, "a share"));
    rules.maxToneGlideHz = AsFloat(OptionalConfigNumber(config, file, "vad_max_tone_glide_hz", 0.1, 50, "hertz"));
    rules.leadInBuffers = AsBuffers(OptionalConfigNumber(config, file, "vad_lead_in_msec", kLeadInBuffers * kMsPerBuffer,
                                                   kMaxLeadInBuffers * kMsPerBuffer, "milliseconds"));
    const auto target = OptionalConfigNumber(config, file, "vad_model_target_energy", 0, kLargestLogEnergy, "a log energy");
    const auto maxGain = OptionalConfigNumber(config, file, "vad_model_max_gain", 1, 100, "a gain");
    Needs(file, "vad_model_max_gain", maxGain.has_value(), "vad_model_target_energy", target.has_value());
    rules.speakerReturn = ReadSpeakerReturn(config, file);
    if (target) {
        rules.modelLevel = ModelLevelRule{static_cast<float>(*target),
                                          maxGain ? static_cast<float>(*maxGain) : kDefaultModelMaxGain};
    }
    return rules;
}

}  // namespace

SegmentationSettings ReadSegmentationSettings(Json& config, const ConfigSource& file) {
    SegmentationSettings s;
    s.energyThreshold = static_cast<float>(
        ConfigNumber(config, file, "vad_energy_th", 0, kLargestLogEnergy, "a log-energy difference"));
    s.minSilenceMs = static_cast<int32_t>(
        ConfigNumber(config, file, "vad_min_silence_duration_msec", 0, kLongestUtteranceMs, "milliseconds"));
    s.minSpeechMs = static_cast<int32_t>(
        ConfigNumber(config, file, "vad_min_speech_duration_msec", 0, kLongestUtteranceMs, "milliseconds"));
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
