// Any sequence of scores and energies through the speech segmenter, with or
// without the room rules, read from a configuration document as the engine
// reads them: every utterance handed to the worker has in-range positions,
// is never longer than the 380-buffer cut, and its size is its span's.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "audio/speech_segmenter.h"

namespace {

class Scripted : public kova::VadScorer {
public:
    float Predict(const float*) override { return next; }
    void ResetState() override {}
    float next = 0;
};

// The lines are not what is tested.
class Quiet : public kova::Console {
public:
    void Write(kova::Stream, std::string_view) noexcept override {}
    void WriteLine(kova::Stream, std::string_view) noexcept override {}
};

void Check(kova::SpeechSegmenter& segmenter, kova::FinishedUtterance& taken) {
    const kova::HandOff h = segmenter.Take(taken);
    if (!h.taken) return;
    if (taken.startX < 0 || taken.startX > 399 || taken.endX < 0 || taken.endX > 399) std::abort();
    const int32_t buffers = kova::RingPosition(taken.endX, taken.startX - kova::kLeadInBuffers);
    if (buffers > kova::kMaxUtteranceBuffers) std::abort();
    if (taken.size != static_cast<uint32_t>(buffers) * kova::kBufferBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Quiet quiet;
    static const kova::Messages log([] { return int64_t{0}; }, "/dev/null/no-log", quiet);
    static const std::vector<uint8_t> ring(kova::kRingBytes, 0);
    if (size < 6) return 0;
    // Parameters from the first bytes, then (score, energy) byte pairs.
    kova::Json keys{{"vad_min_silence_duration_msec", data[0] * 10},
                    {"vad_min_speech_duration_msec", data[1] * 10},
                    {"vad_energy_th", data[2] / 16.0}};
    // The high bit of the fourth byte turns on every room rule, at values
    // near the shipped ones.
    const bool rules = (data[3] & 0x80) != 0;
    if (rules) {
        keys.update(kova::Json{{"vad_floor_window_msec", 1500},      {"vad_floor_start_rise", 0.5},
                               {"vad_floor_end_margin", 0.7},        {"vad_floor_end_silence_msec", 150},
                               {"vad_floor_end_quiet_msec", 300}, {"vad_floor_audible_rise", 2.5},
                               {"vad_floor_min_peak_rise", 0.86},    {"vad_floor_end_cap", 5},
                               {"vad_floor_restart_rise", 1.15},     {"vad_min_speech_from_onset", true},
                               {"vad_energy_rise_window_msec", 750}, {"vad_max_tone_share", 0.1},
                               {"vad_max_tone_glide_hz", 5},
                               {"vad_lead_in_msec", 800},            {"vad_model_target_energy", 16.5},
                               {"vad_return_valley_msec", 700},      {"vad_return_depth", 1.45},
                               {"vad_return_rise", 1.5}});
    }
    auto owned = std::make_unique<Scripted>();
    Scripted* scorer = owned.get();
    kova::SpeechSegmenter segmenter(std::move(owned), log, kova::ReadSegmentationSettings(keys, "fuzz"), ring.data());
    kova::FinishedUtterance taken;
    // With the rules, each buffer is a tone whose pitch follows its score
    // byte, for the tone meter.
    float frame[kova::kBufferSamples] = {};
    int32_t k = (data[3] & 0x7f) % 400;
    for (std::size_t i = 4; i + 1 < size; i += 2) {
        scorer->next = data[i] / 255.0f;
        if (rules) {
            for (std::size_t j = 0; j < kova::kBufferSamples; ++j) {
                frame[j] = 0.3f * std::sin(0.012f * static_cast<float>(data[i]) * static_cast<float>(j));
            }
        }
        segmenter.Step(frame, data[i + 1] / 8.0f, k);
        if (data[i] & 1) Check(segmenter, taken);
        k = (k + 1) % 400;
        if ((data[i + 1] & 0x7f) == 0x7f) {
            // A stop and a new start: positions start again at 0.
            segmenter.ListeningStopped();
            k = 0;
        }
    }
    Check(segmenter, taken);
    return 0;
}
