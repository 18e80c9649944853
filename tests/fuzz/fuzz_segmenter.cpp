// Any sequence of scores and energies through the segmenter, with or without
// the room rules: state, startX and endX stay in range, and no utterance is
// longer than the 380-buffer cut.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

#include "audio/speech_segmenter.h"

namespace {

class Scripted : public kova::VadScorer {
public:
    float Predict(const float*) override { return next; }
    void ResetState() override {}
    float next = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    std::cerr.rdbuf(sink.rdbuf());
    sink.str("");
    static const kova::Messages log([] { return int64_t{0}; }, "/dev/null/no-log");
    if (size < 6) return 0;
    // Parameters from the first bytes, then (score, energy) byte pairs.
    const int minSilenceMs = data[0] * 10;
    const int minSpeechMs = data[1] * 10;
    const float energyThreshold = data[2] / 16.0f;
    // The high bit of the fourth byte turns on every room rule, at values
    // near the shipped ones.
    const bool rules = (data[3] & 0x80) != 0;
    kova::FloorRules floor;
    kova::SpeechRules speech;
    if (rules) {
        floor.floorBuffers = 30;
        floor.startRise = 0.5f;
        floor.endMargin = 0.7f;
        floor.endSilenceBuffers = 3;
        floor.minPeakRise = 0.86f;
        floor.endFloorCap = 5.0f;
        floor.restartRise = 1.15f;
        speech.fromOnset = true;
        speech.maxToneShare = 0.1f;
        speech.riseWindowBuffers = 15;
        speech.leadInBuffers = 16;
        speech.modelTargetEnergy = 16.5f;
    }
    auto owned = std::make_unique<Scripted>();
    Scripted* scorer = owned.get();
    kova::SpeechSegmenter segmenter(std::move(owned), log, kova::kSpeechThreshold, energyThreshold, minSilenceMs,
                                    minSpeechMs, floor, speech);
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
        const int32_t state = segmenter.State();
        const int32_t startX = segmenter.StartX();
        const int32_t endX = segmenter.EndX();
        if (state < 0 || state > 2 || startX < 0 || startX > 399 || endX < -1 || endX > 399) std::abort();
        if (state == kova::UtteranceEnded) {
            const int32_t first = (startX + 400 - kova::kLeadInBuffers) % 400;
            const int32_t buffers = ((endX - first) % 400 + 400) % 400;
            if (buffers > kova::kMaxUtteranceBuffers) std::abort();
            if (data[i] & 1) {
                segmenter.TakeUtterance();
                segmenter.FinishUtterance();
            }
        }
        k = (k + 1) % 400;
        if ((data[i + 1] & 0x7f) == 0x7f) k = 0;  // a capture restart
    }
    return 0;
}
