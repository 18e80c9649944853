#pragma once
// What the segmentation core measured of each buffer it stepped (energy,
// smoothed energy, score, tone measures, strongest frequencies), by buffer
// index, for as long as the ring holds it (kRingBuffers), and the questions
// the core's rules ask of a stretch of it. Every query is const and looks
// back from a buffer by index differences; storage is a ring slot per ring
// position, so a buffer sits where the capture ring holds its audio.
//
// Owned by the segmentation core; its thread. No allocation.
#include <cstdint>
#include <optional>

#include "audio/segmenter_timing.h"
#include "audio/strongest_frequencies.h"
#include "audio/tone_meter.h"

namespace kova {

struct BufferFeatures {
    float energy = 0.0f;    // its raw log energy
    float smoothed = 0.0f;  // the mean energy of it and the buffers before, kSmoothingBuffers of them
    float score = 0.0f;     // the model's, once past the warm-up
    ToneEnergy tone;           // with the tone share rule only
    BufferFrequencies peaks;   // with the glide rule only
    // It was part of an utterance: its lead-in, its speech or its tail up
    // to the buffer that ended it.
    bool partOfUtterance = false;
};

class BufferTimeline {
public:
    // The buffer at ring position k follows the last: its index (the next
    // one whose ring position is k) with its energy and smoothed energy.
    BufferIndex Add(int32_t k, float energy);
    // The audio no longer follows on: the buffers kept count as heard in
    // this recording no more.
    void Restart() { heard = 0; }

    BufferFeatures& operator[](BufferIndex i) { return ring[RingPositionOf(i)]; }
    const BufferFeatures& operator[](BufferIndex i) const { return ring[RingPositionOf(i)]; }
    // The buffers added since the first or the restart, at most the ring's.
    int32_t Heard() const { return heard; }

    // The median smoothed energy of the window's buffers before i: the
    // room's floor.
    float Floor(BufferIndex i, int32_t windowBuffers) const;
    // The median smoothed energy of the last windowBuffers buffers before i
    // that were no part of an utterance and whose smoothing held none: the
    // room's own level, which no command raises. None when there is none
    // as far as this recording reaches.
    std::optional<float> RoomFloor(BufferIndex i, int32_t windowBuffers) const;
    // The buffers from `from` to `to`, both included, are part of an
    // utterance.
    void MarkUtterance(BufferIndex from, BufferIndex to);
    // The smoothed energy a start at i rises from: the lowest of the window
    // before it, or the one kSmoothingBuffers before without a window.
    float RiseBase(BufferIndex i, int32_t windowBuffers) const;
    // The loudest raw energy of i and the buffers before it, n in all, as
    // far as this recording reaches.
    float LoudestEnergy(BufferIndex i, int32_t n) const;
    // How many buffers before i's fixed lead-in its lead-in reaches back to
    // the quietest of the window's buffers; 0 unless the lead-in's first
    // stood more than rise above that one.
    int32_t ExtraLeadIn(BufferIndex i, int32_t windowBuffers, float rise) const;
    // How many buffers right before i scored at least limit, at most most.
    int32_t ScoredRunBefore(BufferIndex i, double limit, int32_t most) const;
    // The mean score of i and the buffers before it, n in all.
    float MeanScore(BufferIndex i, int32_t n) const;
    // The most the strongest frequency moved from one loud buffer to the
    // next over the n buffers from first (the loud ones at or above their
    // median energy), each matched to the nearest of the three strongest
    // frequencies of the loud buffer before; none with fewer than three
    // loud buffers to compare, or a silent one among them (no tone).
    std::optional<float> LargestGlide(BufferIndex first, int32_t n) const;
    // The loudest smoothed energy from `from` to `to`, both included.
    float LoudestSmoothed(BufferIndex from, BufferIndex to) const;

private:
    BufferFeatures ring[kRingBuffers];
    BufferIndex last = -1;
    int32_t heard = 0;
};

}  // namespace kova
