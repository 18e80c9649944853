/*
 * Turns configuration values into the nested settings that SegmenterCore steps with, and answers
 * two questions about them while it runs. ReadSegmentationValues comes first and raises on a bad
 * document, so the copying after it can dereference required values untested. An absent optional
 * key stays an empty optional, which leaves its rule off. The core then asks EndMarginRuleOf for
 * the end rules and ModelInputGain for the factor on the model's samples; neither keeps state.
 */
#include "audio/segmentation_settings.h"

#include <algorithm>
#include <cmath>

#include "audio/segmentation_keys.h"

namespace kova {
namespace {

std::optional<float> AsFloat(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
}

// The cast drops any part of a buffer: at 50 ms a buffer, 120 ms gives 2. An absent key stays
// absent rather than becoming 0.
std::optional<int32_t> AsBuffers(const std::optional<double>& ms) {
    if (!ms) return std::nullopt;
    return static_cast<int32_t>(*ms / kMsPerBuffer);
}

}  // namespace

SegmentationSettings ReadSegmentationSettings(Json& config, const ConfigSource& file) {
    // Every key's type, range and prerequisites are checked by the table's
    // reader; what is left here is where each value goes. A rule that builds
    // on another is only set inside it: the table refused it alone.
    const SegmentationValues values = ReadSegmentationValues(config, file);
    const auto value = [&values](SegKey key) { return values[static_cast<std::size_t>(key)]; };

    SegmentationSettings s;
    s.energyThreshold = *AsFloat(value(SegKey::EnergyThreshold));
    s.minSilenceMs = static_cast<int32_t>(*value(SegKey::MinSilence));
    s.minSpeechMs = static_cast<int32_t>(*value(SegKey::MinSpeech));

    if (const auto window = AsBuffers(value(SegKey::FloorWindow))) {
        FloorRules& floor = s.floor.emplace();
        floor.windowBuffers = *window;
        if (const auto rise = AsFloat(value(SegKey::StartRise))) {
            floor.start = StartRiseRule{*rise, AsFloat(value(SegKey::MinPeakRise))};
        }
        if (const auto margin = AsFloat(value(SegKey::EndMargin))) {
            floor.end = EndMarginRule{*margin,
                                      AsBuffers(value(SegKey::EndSilence)),
                                      AsFloat(value(SegKey::EndCap)),
                                      AsFloat(value(SegKey::RestartRise)),
                                      AsBuffers(value(SegKey::EndQuiet)),
                                      AsFloat(value(SegKey::AudibleRise)),
                                      AsBuffers(value(SegKey::RoomFloorWindow)),
                                      std::nullopt};
            if (const auto hold = AsBuffers(value(SegKey::HoldSilence))) {
                // The silence is counted in buffers but the speech stays in milliseconds. The
                // dereference relies on the table accepting both hold keys or neither.
                floor.end->hold = EndHoldRule{*hold, static_cast<int32_t>(*value(SegKey::HoldSpeech))};
            }
        }
    }

    SpeechRules& speech = s.speech;
    // The switch arrives as a number: absent or 0 is off, anything else on.
    speech.fromOnset = value(SegKey::FromOnset).value_or(0.0) != 0.0;
    speech.riseWindowBuffers = AsBuffers(value(SegKey::RiseWindow));
    speech.maxToneShare = AsFloat(value(SegKey::ToneShare));
    speech.maxToneGlideHz = AsFloat(value(SegKey::ToneGlide));
    speech.leadInBuffers = AsBuffers(value(SegKey::LeadIn));
    if (const auto target = AsFloat(value(SegKey::ModelTarget))) {
        speech.modelLevel = ModelLevelRule{*target, AsFloat(value(SegKey::ModelMaxGain)).value_or(kDefaultModelMaxGain)};
    }
    if (const auto valley = AsBuffers(value(SegKey::ReturnValley))) {
        speech.speakerReturn =
            SpeakerReturnRule{*valley, *AsFloat(value(SegKey::ReturnDepth)), *AsFloat(value(SegKey::ReturnRise))};
    }
    return s;
}

const EndMarginRule* EndMarginRuleOf(const SegmentationSettings& s) {
    // Points into s, so it must not outlive s or a change to its floor.
    return s.floor && s.floor->end ? &*s.floor->end : nullptr;
}

float ModelInputGain(float loudestEnergy, const std::optional<ModelLevelRule>& rule) {
    if (!rule) return 1.0f;
    // Energy is the log of a mean square: half of the difference is the log
    // of an amplitude ratio.
    const double gain = std::exp((static_cast<double>(rule->targetEnergy) - loudestEnergy) / 2.0);
    // A loudest buffer 4 below the target gives exp(2), about 7.4; one 12 below gives about 403,
    // cut to maxGain; one above the target stays at 1, never lowered. The inner max keeps the
    // upper bound at 1 or more, since std::clamp is undefined when its bounds cross.
    return static_cast<float>(std::clamp(gain, 1.0, static_cast<double>(std::max(1.0f, rule->maxGain))));
}

}  // namespace kova
