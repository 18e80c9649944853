#pragma once
// The segmentation core's fixed spans, in buffers, each named once from the
// duration it stands for, and the positions it counts in: buffer indices
// and sample positions that only grow (64 bits: they never wrap), the ring
// position derived from an index.
//
// Constants; any thread.
#include <cstdint>

#include "audio/segmentation_settings.h"
#include "common/audio_format.h"

namespace kova {

// The count of buffers the core stepped before a buffer, since the core was
// made: the distance between two buffers is their difference.
using BufferIndex = int64_t;
// A sample count since the core's first buffer began: buffer i spans
// [i * kBufferSamples, (i + 1) * kBufferSamples).
using SamplePosition = int64_t;

inline constexpr int32_t kRingLength = static_cast<int32_t>(kRingBuffers);
inline constexpr SamplePosition kSamplesPerBuffer = static_cast<SamplePosition>(kBufferSamples);

// The whole buffers in ms milliseconds (a span the core is built on, so a
// whole number of them), and the samples.
constexpr int32_t BuffersIn(int32_t ms) {
    return static_cast<int32_t>(static_cast<int64_t>(ms) * kSampleRate / 1000 / static_cast<int64_t>(kBufferSamples));
}
constexpr SamplePosition SamplesIn(int32_t ms) { return static_cast<SamplePosition>(ms) * kSampleRate / 1000; }

// The smoothed energy is the mean of the last 0.3 s of buffers' energies,
// and a start's plain rise is counted over as many.
inline constexpr int32_t kSmoothingBuffers = BuffersIn(300);
// A start needs the mean score of the last 0.2 s of buffers at the
// threshold; those are the utterance's first for the tone rules.
inline constexpr int32_t kScoreAverageBuffers = BuffersIn(200);
// An utterance the speaker's return ends keeps 0.3 s of the valley after its
// speech, as much as the quiet end keeps.
inline constexpr int32_t kReturnTailBuffers = BuffersIn(300);
// A buffer counts toward the silence when its score is this far below the
// threshold: ending needs a clearer silence than starting needs speech.
inline constexpr double kEndBelowThreshold = 0.15;
// Warm-up ends at the first step at a ring position past this one:
// listening starts at position 0, so the first scored buffer has the longest
// rise window behind it, and the longest lead-in reaches back no further.
inline constexpr int32_t kWarmUpLastPosition =
    kMaxRiseWindowBuffers > kMaxLeadInBuffers ? kMaxRiseWindowBuffers : kMaxLeadInBuffers;
static_assert(kWarmUpLastPosition >= kSmoothingBuffers + kScoreAverageBuffers, "the rings fill in the warm-up");
static_assert(kMaxUtteranceBuffers < kRingLength, "an utterance fits the ring whole");

// (a look back from the first buffers reaches before index 0: the ring's
// slots from the end, as the capture ring's)
constexpr int32_t RingPositionOf(BufferIndex i) {
    const BufferIndex r = i % kRingLength;
    return static_cast<int32_t>(r < 0 ? r + kRingLength : r);
}
constexpr SamplePosition BeginningOf(BufferIndex i) { return i * kSamplesPerBuffer; }
constexpr SamplePosition EndOf(BufferIndex i) { return BeginningOf(i + 1); }

}  // namespace kova
