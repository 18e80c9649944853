#include "audio/tone_meter.h"

#include <algorithm>
#include <cmath>

namespace kova {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The band is foretold from these lags (2 and 3 ms). A tone repeats at
// every lag; a voice's harmonics line up only at multiples of its pitch
// period, and no speaking voice has a period dividing both (that would be a
// pitch of 1 kHz or more).
constexpr std::size_t kSamplesPerMs = kSampleRate / 1000;
constexpr std::size_t kLags[2] = {2 * kSamplesPerMs, 3 * kSamplesPerMs};

// The share of the band's energy from sample lag + 1 on that the best
// predictor from the samples lag and lag + 1 before explains: a least-squares
// fit over those samples (the covariance method), so a steady tone scores 1
// and noise about 0.
double ForetoldShare(const double* band, std::size_t lag) {
    double c00 = 0.0, c01 = 0.0, c11 = 0.0, t0 = 0.0, t1 = 0.0, energy = 0.0;
    for (std::size_t i = lag + 1; i < kBufferSamples; ++i) {
        const double y = band[i], p0 = band[i - lag], p1 = band[i - lag - 1];
        c00 += p0 * p0;
        c01 += p0 * p1;
        c11 += p1 * p1;
        t0 += y * p0;
        t1 += y * p1;
        energy += y * y;
    }
    const double det = c00 * c11 - c01 * c01;
    if (!(energy > 0.0) || !(det > 1e-12 * c00 * c11)) return 0.0;
    const double a = (t0 * c11 - t1 * c01) / det;
    const double b = (t1 * c00 - t0 * c01) / det;
    return std::clamp((a * t0 + b * t1) / energy, 0.0, 1.0);
}

}  // namespace

double ToneMeter::Section::Run(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
}

ToneMeter::ToneMeter() {
    // A fourth-order Butterworth's poles give its two sections the quality
    // factors 1 / (2 cos(pi/8)) and 1 / (2 cos(3 pi/8)); each section is the
    // bilinear-transform high-pass of the audio equaliser cookbook.
    const double w0 = 2.0 * kPi * static_cast<double>(kToneBandHz) / static_cast<double>(kSampleRate);
    const double cosW0 = std::cos(w0);
    const double q[2] = {1.0 / (2.0 * std::cos(kPi / 8.0)), 1.0 / (2.0 * std::cos(3.0 * kPi / 8.0))};
    for (int i = 0; i < 2; ++i) {
        const double alpha = std::sin(w0) / (2.0 * q[i]);
        const double a0 = 1.0 + alpha;
        Section& s = sections[i];
        s.b0 = (1.0 + cosW0) / 2.0 / a0;
        s.b1 = -(1.0 + cosW0) / a0;
        s.b2 = s.b0;
        s.a1 = -2.0 * cosW0 / a0;
        s.a2 = (1.0 - alpha) / a0;
    }
}

ToneEnergy ToneMeter::Measure(const float* frame) {
    double mean = 0.0;
    for (std::size_t i = 0; i < kBufferSamples; ++i) mean += static_cast<double>(frame[i]);
    mean /= static_cast<double>(kBufferSamples);
    double total = 0.0;
    for (std::size_t i = 0; i < kBufferSamples; ++i) {
        const double x = static_cast<double>(frame[i]);
        band[i] = sections[1].Run(sections[0].Run(x));
        total += (x - mean) * (x - mean);
    }
    double r0 = 0.0;
    for (std::size_t i = 0; i < kBufferSamples; ++i) r0 += band[i] * band[i];
    double tone = r0;
    for (const std::size_t lag : kLags) tone = std::min(tone, r0 * ForetoldShare(band, lag));
    return {static_cast<float>(tone), static_cast<float>(total)};
}

void ToneMeter::Reset() {
    for (Section& s : sections) s.z1 = s.z2 = 0.0;
}

}  // namespace kova
