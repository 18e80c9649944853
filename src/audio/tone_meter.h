#pragma once
// How much of a buffer's energy is a steady tone above 2.5 kHz. A voice
// carries most of its energy below that, and what it has above (fricatives,
// the upper harmonics, formants a few hundred hertz wide) loses its shape
// within a few milliseconds. An alarm's beep, a device's chirp or a ringing
// phone's tone keeps it: the band is foretold from itself 2 and 3 ms before.
#include "common/audio_format.h"

namespace kova {

inline constexpr float kToneBandHz = 2500.0f;

// Sums of squares over one buffer, in the frame's units.
struct ToneEnergy {
    float tone = 0.0f;   // of the band above kToneBandHz, as far as it is one steady tone
    float total = 0.0f;  // of the whole buffer, its mean (a sound card's offset) taken away
};

class ToneMeter {
public:
    ToneMeter();
    // One kBufferSamples buffer; the band's filter runs on from the buffer
    // before. No allocation.
    ToneEnergy Measure(const float* frame);
    // Forgets the buffers before, for audio that does not follow on.
    void Reset();

private:
    // One second-order section of the band's high-pass, in direct form II
    // transposed.
    struct Section {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        double Run(double x);
    };
    // A fourth-order Butterworth high-pass: two sections.
    Section sections[2];
    double band[kBufferSamples] = {};
};

}  // namespace kova
