// The strongest frequencies of a buffer, to a fraction of a hertz: what the
// segmenter's glide check compares from buffer to buffer.
#include "audio/strongest_frequencies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

namespace kova {
namespace {

std::vector<float> Tones(std::initializer_list<std::pair<double, double>> hertzAndAmplitude, int64_t offset = 0) {
    std::vector<float> frame(kBufferSamples);
    for (std::size_t i = 0; i < kBufferSamples; ++i) {
        double x = 0.0;
        for (const auto& [hz, a] : hertzAndAmplitude) {
            x += a * std::sin(2.0 * 3.14159265358979 * hz * static_cast<double>(offset + static_cast<int64_t>(i)) / 16000.0);
        }
        frame[i] = static_cast<float>(x);
    }
    return frame;
}

TEST(StrongestFrequencies, FindsEachToneWithinAFractionOfAHertz) {
    const struct {
        const char* name;
        std::vector<float> frame;
        std::vector<double> expected;  // strongest first
    } rows[] = {
        {"1 kHz", Tones({{1000.0, 0.5}}), {1000.0}},
        {"a dial tone, 440 Hz the louder", Tones({{350.0, 0.2}, {440.0, 0.4}}), {440.0, 350.0}},
        {"3 kHz over a hum", Tones({{3000.0, 0.3}, {50.0, 0.3}}), {3000.0}},  // the hum lies below 62 Hz
    };
    StrongestFrequencies peaks;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const BufferFrequencies found = peaks.Measure(row.frame.data());
        ASSERT_GE(found.count, static_cast<int>(row.expected.size()));
        for (std::size_t p = 0; p < row.expected.size(); ++p) EXPECT_NEAR(found.hertz[p], row.expected[p], 1.0);
    }
    const std::vector<float> silence(kBufferSamples, 0.0f);
    EXPECT_EQ(peaks.Measure(silence.data()).count, 0);
}

// A ring's two tones, 40 Hz apart, lie closer than a 50 ms buffer can part
// (they show as one peak between them), but whatever it shows it shows
// again in every buffer that follows, to a small fraction of a hertz: the
// glide check's margin. A voice's strongest harmonic moves by 13 Hz or more.
TEST(StrongestFrequencies, ARingHoldsItsStrongestFrequencyFromBufferToBuffer) {
    StrongestFrequencies peaks;
    std::vector<float> found;
    for (int64_t b = 0; b < 10; ++b) {
        const std::vector<float> frame = Tones({{440.0, 0.3}, {480.0, 0.3}}, b * 800);
        found.push_back(peaks.Measure(frame.data()).hertz[0]);
    }
    for (const float hz : found) {
        EXPECT_GT(hz, 430.0f);
        EXPECT_LT(hz, 490.0f);
        EXPECT_NEAR(hz, found[0], 0.5f);
    }
}

}  // namespace
}  // namespace kova
