/*
 * Turns one buffer of samples into its few strongest spectral peaks, in hertz. The constructor
 * fills the window and the sine and cosine tables, which later calls only read. Measure then
 * windows the frame into re and im, has Transform replace them with the spectrum, and picks and
 * refines peaks from the power. Each call overwrites these shared arrays, so calls on one object
 * must not overlap.
 */
#include "audio/strongest_frequencies.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kova {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Below this bin (62 Hz) lies a sound card's offset and the mains hum,
// nothing of a voice's or a tone's.
constexpr std::size_t kLowestBin = 4;

}  // namespace

StrongestFrequencies::StrongestFrequencies() {
    // The symmetric Hann window over the buffer.
    for (std::size_t i = 0; i < kBufferSamples; ++i) {
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / (kBufferSamples - 1)));
    }
    for (std::size_t i = 0; i < kFftSize / 2; ++i) {
        cosines[i] = static_cast<float>(std::cos(2.0 * kPi * static_cast<double>(i) / kFftSize));
        sines[i] = static_cast<float>(-std::sin(2.0 * kPi * static_cast<double>(i) / kFftSize));
    }
}

// In-place radix-2 transform of re + i·im.
void StrongestFrequencies::Transform() {
    // Reorders into bit-reversed positions: j counts with its carry running downwards, so with
    // 1024 points i = 1, 2, 3 gives j = 512, 256, 768. Swapping only when i < j keeps a pair from
    // being swapped back.
    for (std::size_t i = 1, j = 0; i < kFftSize; ++i) {
        std::size_t bit = kFftSize >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (std::size_t length = 2; length <= kFftSize; length <<= 1) {
        const std::size_t step = kFftSize / length;
        for (std::size_t start = 0; start < kFftSize; start += length) {
            for (std::size_t k = 0; k < length / 2; ++k) {
                const float wr = cosines[k * step], wi = sines[k * step];
                const std::size_t a = start + k, b = a + length / 2;
                const float tr = re[b] * wr - im[b] * wi;
                const float ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

BufferFrequencies StrongestFrequencies::Measure(const float* frame) {
    for (std::size_t i = 0; i < kBufferSamples; ++i) re[i] = frame[i] * window[i];
    // The last call left its spectrum in both arrays; the padding and im must be zero again.
    std::fill(re.begin() + kBufferSamples, re.end(), 0.0f);
    std::fill(im.begin(), im.end(), 0.0f);
    Transform();
    for (std::size_t i = 0; i < power.size(); ++i) power[i] = re[i] * re[i] + im[i] * im[i];

    // The strongest local maxima, strongest first.
    constexpr int kKept = static_cast<int>(kFrequenciesPerBuffer);
    std::array<std::size_t, kFrequenciesPerBuffer> bins{};
    int count = 0;
    for (std::size_t i = kLowestBin; i + 1 < power.size(); ++i) {
        // The uneven comparison counts two equal neighbouring bins once, at the lower one, and
        // finds nothing in all-zero power.
        if (!(power[i] > power[i - 1] && power[i] >= power[i + 1])) continue;
        int at;
        if (count < kKept) {
            at = count++;
        } else if (power[i] > power[bins[kKept - 1]]) {
            at = kKept - 1;
        } else {
            continue;
        }
        // Keeps bins sorted: with powers 9, 5, 2 held, a 7 replaces the 2 and moves up, giving 9,
        // 7, 5.
        bins[at] = i;
        for (; at > 0 && power[bins[at - 1]] < power[bins[at]]; --at) std::swap(bins[at - 1], bins[at]);
    }
    BufferFrequencies peaks;
    peaks.count = count;
    for (int p = 0; p < count; ++p) {
        const std::size_t q = bins[p];
        // The tiny addend keeps the logarithm finite where a neighbour's power is zero.
        const double a = std::log(power[q - 1] + 1e-20), b = std::log(power[q] + 1e-20),
                     c = std::log(power[q + 1] + 1e-20);
        const double curve = a - 2.0 * b + c;
        // The parabola's vertex: logs 1, 3, 2 give 0.5 * -1 / -3, about 0.17 bin towards the
        // stronger neighbour.
        const double offset = curve != 0.0 ? 0.5 * (a - c) / curve : 0.0;
        peaks.hertz[p] = static_cast<float>((static_cast<double>(q) + offset) * kSampleRate / kFftSize);
    }
    return peaks;
}

}  // namespace kova
