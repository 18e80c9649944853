/*
 * Reduces one buffer of raw samples to a log energy and rescales it to floats, in two independent
 * functions that keep no state.
 */
#include "audio/buffer_analysis.h"

#include <cmath>

#include "common/audio_format.h"

namespace kova {

float BufferEnergy(const int16_t* samples) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < kBufferSamples; ++i) {
        const int32_t s = samples[i];
        // The largest square, of -32768, is 2^30, so the product fits in 32 bits.
        sum += static_cast<float>(s * s);
    }
    const float mean = sum / static_cast<float>(kBufferSamples);
    const float energy = static_cast<float>(std::log(static_cast<double>(mean)));
    return energy < 0.0f ? 0.0f : energy;  // also a silent buffer's -infinity
}

void ToFrame(const int16_t* samples, float* frame) {
    for (std::size_t i = 0; i < kBufferSamples; ++i) frame[i] = static_cast<float>(samples[i]) * (1.0f / 32768.0f);
}

}  // namespace kova
