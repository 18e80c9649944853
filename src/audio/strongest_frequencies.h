#pragma once
// The strongest spectral peaks of one buffer, with their frequencies to a
// fraction of a hertz. A ring, a dial tone or an alarm holds a few fixed
// frequencies for as long as it sounds; a voice's harmonics glide with its
// pitch from one 50 ms buffer to the next, even a speaker holding a vowel.
// The segmenter compares the peaks of an utterance's buffers to tell the
// two apart, in any band.
//
// Owned by the segmentation core; called on its thread. No allocation after
// construction.
#include <array>
#include <cstddef>

#include "common/audio_format.h"

namespace kova {

inline constexpr std::size_t kFrequenciesPerBuffer = 3;

struct BufferFrequencies {
    // Hertz, strongest first; count of them found (0 in a silent buffer).
    std::array<float, kFrequenciesPerBuffer> hertz{};
    int count = 0;
};

class StrongestFrequencies {
public:
    StrongestFrequencies();
    // One kBufferSamples frame, Hann-windowed and zero-padded to kFftSize.
    BufferFrequencies Measure(const float* frame);

    // The power of two above a buffer (1024 points at 16 kHz: 15.6 Hz a
    // bin), refined between bins by a parabola through the log power of the
    // peak and its neighbours.
    static constexpr std::size_t kFftSize = [] {
        std::size_t n = 1;
        while (n < kBufferSamples) n *= 2;
        return n;
    }();

private:
    void Transform();

    std::array<float, kBufferSamples> window{};
    std::array<float, kFftSize> re{}, im{};
    std::array<float, kFftSize / 2> cosines{}, sines{};
    std::array<float, kFftSize / 2 + 1> power{};
};

}  // namespace kova
