#pragma once
// What the speech segmenter needs of a voice-activity model: one speech
// score per 800-sample frame, with a recurrent state that runs on from
// frame to frame until it is reset. Tests script scores through it.
//
// Called by the segmenter on the capture thread only.

namespace kova {

class VadScorer {
public:
    virtual ~VadScorer() = default;
    // Scores one frame of 800 samples in -1..+1; higher means speech.
    virtual float Predict(const float* frame) = 0;
    // Forgets the recurrent state, as before the first frame.
    virtual void ResetState() = 0;
};

}  // namespace kova
