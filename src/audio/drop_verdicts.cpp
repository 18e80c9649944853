/*
 * Decides whether an ended utterance is discarded, by asking its rules in turn through a table of
 * function pointers. Each rule reads the same context without changing it, and one whose optional
 * setting is absent answers nothing. The first verdict ends the search, so later rules are not run
 * and one reason at most comes back.
 */
#include "audio/drop_verdicts.h"

#include <algorithm>

namespace kova {
namespace {

std::optional<DropVerdict> TooShort(const DropContext& c) {
    // Speech exactly as long as the minimum is still dropped; only longer speech passes.
    if (c.utterance.speechEnd - c.utterance.speechStart > SamplesIn(c.settings.minSpeechMs)) return std::nullopt;
    return DropVerdict{DropReason::TooShort};
}

// All its buffers count, from the four that started it: the model is sure
// of a ring only at its onset.
std::optional<DropVerdict> ToneShare(const DropContext& c) {
    const std::optional<float>& maxShare = c.settings.speech.maxToneShare;
    if (!maxShare || !(c.utterance.total > 0.0)) return std::nullopt;
    const double share = c.utterance.tone / c.utterance.total;
    if (!(share > static_cast<double>(*maxShare))) return std::nullopt;
    DropVerdict v{DropReason::Tone};
    v.toneShare = share;
    return v;
}

// Over its loud buffers, from the four that started it.
std::optional<DropVerdict> ToneGlide(const DropContext& c) {
    const std::optional<float>& maxGlide = c.settings.speech.maxToneGlideHz;
    if (!maxGlide) return std::nullopt;
    const BufferIndex first = c.utterance.startBuffer - (kScoreAverageBuffers - 1);
    // LargestGlide copies the energies into arrays of kMaxUtteranceBuffers, so a longer span is
    // capped here and loses its last buffers.
    const int32_t n = static_cast<int32_t>(std::min<BufferIndex>(c.end - first + 1, kMaxUtteranceBuffers));
    const std::optional<float> glide = c.timeline.LargestGlide(first, n);
    if (!glide || !(*glide <= *maxGlide)) return std::nullopt;
    DropVerdict v{DropReason::ToneGlide};
    v.glideHz = *glide;
    return v;
}

// A peak of 9.0 over a floor of 7.5 rises 1.5: a minimum of 2.0 drops it, a minimum of 1.5 keeps
// it.
std::optional<DropVerdict> QuieterThanRoom(const DropContext& c) {
    const std::optional<FloorRules>& floorRules = c.settings.floor;
    if (!floorRules || !floorRules->start || !floorRules->start->minPeakRise) return std::nullopt;
    const float rise = c.utterance.peak - c.utterance.windowFloor;
    if (!(rise < *floorRules->start->minPeakRise)) return std::nullopt;
    DropVerdict v{DropReason::QuieterThanRoom};
    v.peakRise = rise;
    v.minPeakRise = *floorRules->start->minPeakRise;
    return v;
}

// In the order they are asked.
constexpr std::optional<DropVerdict> (*kDropRules[])(const DropContext&) = {TooShort, ToneShare, ToneGlide,
                                                                             QuieterThanRoom};

}  // namespace

std::optional<DropVerdict> FirstDrop(const DropContext& c) {
    for (const auto rule : kDropRules) {
        if (std::optional<DropVerdict> verdict = rule(c)) return verdict;
    }
    return std::nullopt;
}

}  // namespace kova
