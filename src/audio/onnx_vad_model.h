#pragma once
// The recurrent voice-activity model (silero VAD v4 interface) run through
// ONNX Runtime.
//
// Inputs "input" float [1,800], "sr" int64 [1], "h" and "c" float [2,1,64];
// outputs "output" (first element is the score), "hn", "cn" (128 floats
// each, fed back as the next "h" and "c"). Any model with these names,
// types and shapes serves.
//
// Owned by the speech segmenter. Predict and ResetState run on the capture
// thread, where the segmenter steps.
// Runtime failures are raised as Ort::Exception with the runtime's message.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/vad_scorer.h"

namespace kova {

class OnnxVadModel : public VadScorer {
public:
    explicit OnnxVadModel(const std::string& modelPath);
    ~OnnxVadModel() override;

    float Predict(const float* frame) override;
    void ResetState() override;

    static constexpr std::size_t kStateSize = 128;

private:
    // The runtime's objects live behind this so its headers stay out of the
    // rest of the engine.
    struct Runtime;
    std::unique_ptr<Runtime> runtime;
};

}  // namespace kova
