#pragma once
// How tonal one 50 ms buffer is: the share of its spectral energy held by
// the few strongest bins. A ringing phone, an alarm or a chime puts nearly
// all of its energy into a handful of steady partials; a voice spreads its
// energy over formants and moves its pitch. The segmenter uses it to tell a
// tone that fooled the model from a spoken command.
//
// Owned by the segmenter and called on the capture thread only; every
// buffer is sized here once, so a call allocates nothing.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>

#include "common/audio_format.h"

namespace kova {

class Tonality {
public:
    Tonality();
    // Share (0..1) of the Hann-windowed buffer's energy in its
    // kStrongestBins strongest bins; 0 for a silent buffer.
    float StrongestShare(const float* frame);

    static constexpr std::size_t kStrongestBins = 4;

private:
    // 800 samples zero-padded to the next power of two for a radix-2 FFT.
    static constexpr std::size_t kSize = 1024;
    std::array<float, kBufferSamples> window{};
    std::array<uint16_t, kBufferSamples> reversed{};  // each sample's bin in bit-reversed order
    std::array<std::complex<float>, kSize / 2> twiddles{};
    std::array<std::complex<float>, kSize> bins{};
    std::array<float, kSize / 2> power{};
};

}  // namespace kova
