#include "audio/buffer_timeline.h"

#include <algorithm>
#include <cmath>

namespace kova {

BufferIndex BufferTimeline::Add(int32_t k, float energy) {
    const BufferIndex i = last + 1 + RingPosition(k, RingPositionOf(last + 1));
    last = i;
    if (heard < kRingLength) ++heard;
    BufferFeatures& now = (*this)[i];
    now.energy = energy;
    now.partOfUtterance = false;
    float sum = 0.0f;
    for (int32_t back = kSmoothingBuffers - 1; back >= 0; --back) sum += (*this)[i - back].energy;
    now.smoothed = sum / static_cast<float>(kSmoothingBuffers);
    return i;
}

// Only buffers whose smoothing held audio of this recording count: right
// after listening starts the window would otherwise reach back over the
// empty ring, and a floor dragged down by it lets a room already full of
// talk start an utterance.
float BufferTimeline::Floor(BufferIndex i, int32_t windowBuffers) const {
    const int32_t n = std::min(windowBuffers, std::max(1, heard - kSmoothingBuffers));
    float window[kMaxFloorBuffers];
    for (int32_t back = 0; back < n; ++back) window[back] = (*this)[i - back - 1].smoothed;
    std::nth_element(window, window + n / 2, window + n);
    return window[n / 2];
}

// Looks back as far as the recording holds buffers whose smoothing is all
// of it, which may be the whole ring: between commands said in quick
// succession the room's own buffers are few and far apart.
std::optional<float> BufferTimeline::RoomFloor(BufferIndex i, int32_t windowBuffers) const {
    const int32_t reach = heard - kSmoothingBuffers;
    const int32_t most = std::min(windowBuffers, kMaxFloorBuffers);
    float window[kMaxFloorBuffers];
    int32_t n = 0;
    // The buffers since the last one part of an utterance, going back: a
    // buffer counts once its own and the five before it are clear.
    int32_t clear = 0;
    for (int32_t back = 1; back <= reach + kSmoothingBuffers - 1 && n < most; ++back) {
        const BufferFeatures& b = (*this)[i - back];
        clear = b.partOfUtterance ? 0 : clear + 1;
        // The buffer kSmoothingBuffers - 1 nearer i is clear with its whole
        // smoothing.
        if (clear >= kSmoothingBuffers) window[n++] = (*this)[i - back + kSmoothingBuffers - 1].smoothed;
    }
    if (n == 0) return std::nullopt;
    std::nth_element(window, window + n / 2, window + n);
    return window[n / 2];
}

void BufferTimeline::MarkUtterance(BufferIndex from, BufferIndex to) {
    for (BufferIndex j = from; j <= to; ++j) (*this)[j].partOfUtterance = true;
}

float BufferTimeline::RiseBase(BufferIndex i, int32_t windowBuffers) const {
    if (windowBuffers <= 0) return (*this)[i - kSmoothingBuffers].smoothed;
    float lowest = (*this)[i - 1].smoothed;
    for (int32_t back = 2; back <= windowBuffers; ++back) lowest = std::min(lowest, (*this)[i - back].smoothed);
    return lowest;
}

float BufferTimeline::LoudestEnergy(BufferIndex i, int32_t n) const {
    float loudest = (*this)[i].energy;
    const int32_t reach = std::min(heard, n);
    for (int32_t back = 1; back < reach; ++back) loudest = std::max(loudest, (*this)[i - back].energy);
    return loudest;
}

// The raw energy finds the dip, not the smoothed: the six-buffer average
// lags, and its lowest point after a short word lies where that word
// begins. Only when the fixed lead-in's first buffer had already risen as
// far as a start needs was the speech under way before it; a room's own ups
// and downs reach back no further.
int32_t BufferTimeline::ExtraLeadIn(BufferIndex i, int32_t windowBuffers, float rise) const {
    const int32_t window = std::min(windowBuffers, kMaxLeadInBuffers);
    if (window <= kLeadInBuffers) return 0;
    int32_t quietest = kLeadInBuffers;
    for (int32_t back = kLeadInBuffers + 1; back <= window; ++back) {
        if ((*this)[i - back].energy < (*this)[i - quietest].energy) quietest = back;
    }
    const float riseBefore = (*this)[i - kLeadInBuffers].smoothed - (*this)[i - quietest].smoothed;
    return riseBefore > rise ? quietest - kLeadInBuffers : 0;
}

int32_t BufferTimeline::ScoredRunBefore(BufferIndex i, double limit, int32_t most) const {
    int32_t n = 0;
    while (n < most && static_cast<double>((*this)[i - n - 1].score) >= limit) ++n;
    return n;
}

float BufferTimeline::MeanScore(BufferIndex i, int32_t n) const {
    float sum = 0.0f;
    for (int32_t back = n - 1; back >= 0; --back) sum += (*this)[i - back].score;
    return sum * (1.0f / static_cast<float>(n));
}

float BufferTimeline::LoudestSmoothed(BufferIndex from, BufferIndex to) const {
    float loudest = (*this)[from].smoothed;
    for (BufferIndex j = to; j > from; --j) loudest = std::max(loudest, (*this)[j].smoothed);
    return loudest;
}

std::optional<float> BufferTimeline::LargestGlide(BufferIndex first, int32_t n) const {
    float energies[kMaxUtteranceBuffers];
    for (int32_t j = 0; j < n; ++j) energies[j] = (*this)[first + j].energy;
    float sorted[kMaxUtteranceBuffers] = {};
    std::copy(energies, energies + n, sorted);
    std::sort(sorted, sorted + n);
    const float median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0f;
    const BufferFrequencies* previous = nullptr;
    int compared = 0;
    float largest = 0.0f;
    for (int32_t j = 0; j < n; ++j) {
        if (energies[j] < median) continue;
        const BufferFrequencies& now = (*this)[first + j].peaks;
        if (now.count == 0) return std::nullopt;
        if (previous) {
            float nearest = 1e9f;
            for (int p = 0; p < previous->count; ++p) nearest = std::min(nearest, std::fabs(now.hertz[0] - previous->hertz[p]));
            largest = std::max(largest, nearest);
            ++compared;
        }
        previous = &now;
    }
    if (compared < 2) return std::nullopt;
    return largest;
}

}  // namespace kova
