#include "audio/tonality.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace kova {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Bit-reversed position of i among size = 2^bits positions.
std::size_t Reversed(std::size_t i, std::size_t size) {
    std::size_t r = 0;
    for (std::size_t bit = 1; bit < size; bit <<= 1) r = (r << 1) | ((i & bit) ? 1 : 0);
    return r;
}

}  // namespace

Tonality::Tonality() {
    for (std::size_t i = 0; i < kBufferSamples; ++i) {
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / (kBufferSamples - 1)));
        reversed[i] = static_cast<uint16_t>(Reversed(i, kSize));
    }
    for (std::size_t i = 0; i < kSize / 2; ++i) {
        const double angle = -2.0 * kPi * static_cast<double>(i) / kSize;
        twiddles[i] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
}

float Tonality::StrongestShare(const float* frame) {
    // Windowed samples in bit-reversed order, then in-place radix-2 passes.
    bins.fill({0.0f, 0.0f});
    for (std::size_t i = 0; i < kBufferSamples; ++i) bins[reversed[i]] = {frame[i] * window[i], 0.0f};
    for (std::size_t half = 1; half < kSize; half <<= 1) {
        const std::size_t step = kSize / (2 * half);
        for (std::size_t start = 0; start < kSize; start += 2 * half) {
            for (std::size_t j = 0; j < half; ++j) {
                const std::complex<float> odd = twiddles[j * step] * bins[start + j + half];
                bins[start + j + half] = bins[start + j] - odd;
                bins[start + j] += odd;
            }
        }
    }
    // Real input: bins 1..kSize/2-1 hold the spectrum once; DC is left out
    // so an offset does not pass for a tone.
    float total = 0.0f;
    for (std::size_t i = 1; i < kSize / 2; ++i) {
        power[i] = std::norm(bins[i]);
        total += power[i];
    }
    if (!(total > 0.0f)) return 0.0f;
    auto first = power.begin() + 1;
    std::partial_sort(first, first + kStrongestBins, power.end(), std::greater<float>());
    float strongest = 0.0f;
    for (std::size_t i = 0; i < kStrongestBins; ++i) strongest += first[i];
    return strongest / total;
}

}  // namespace kova
