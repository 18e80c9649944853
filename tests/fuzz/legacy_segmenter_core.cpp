#include "fuzz/legacy_segmenter_core.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kova::legacy {
namespace {

constexpr int32_t kRing = static_cast<int32_t>(kRingBuffers);
constexpr uint32_t kWindowSamples = static_cast<uint32_t>(kBufferSamples);
constexpr uint32_t kSamplesPerMs = kSampleRate / 1000;
// The smoothed energy is the mean of the last six buffers' energies (0.3 s),
// and a start's plain rise is counted over as many.
constexpr int32_t kSmoothingBuffers = 6;
// A start needs the mean score of the last four buffers (0.2 s) at the
// threshold; those four are the utterance's first for the tone rules.
constexpr int32_t kScoreAverageBuffers = 4;
// A buffer counts toward the silence when its score is this far below the
// threshold: ending needs a clearer silence than starting needs speech.
constexpr double kEndBelowThreshold = 0.15;
// Warm-up ends at the first step above this position: the first scored
// buffer has the longest rise window behind it, and the longest lead-in
// reaches back no further.
constexpr int32_t kWarmUpLastPosition = std::max(kMaxRiseWindowBuffers, kMaxLeadInBuffers);
static_assert(kWarmUpLastPosition >= kSmoothingBuffers + kScoreAverageBuffers, "the rings fill in the warm-up");

constexpr auto At = RingPosition;
// An utterance the speaker's return ends keeps this much of the valley after
// its speech, as much as the quiet end keeps.
constexpr int32_t kReturnTailBuffers = 6;

}  // namespace

SegmenterCore::SegmenterCore(std::unique_ptr<VadScorer> scorer, float threshold, const SegmentationSettings& settings)
    : scorer(std::move(scorer)),
      threshold(threshold),
      energyThreshold(settings.energyThreshold),
      minSilenceSamples(static_cast<uint32_t>(settings.minSilenceMs) * kSamplesPerMs),
      minSpeechSamples(static_cast<uint32_t>(settings.minSpeechMs) * kSamplesPerMs),
      settings(settings) {}

// The median smoothed energy of the window's buffers before k: a room's own
// level, which speech of the person at the microphone stands above. Only
// buffers whose six-buffer smoothing held audio of this recording count:
// right after listening starts the window would otherwise reach back over
// the empty ring, and a floor dragged down by it lets a room already full of
// talk start an utterance.
float SegmenterCore::FloorBefore(int32_t k) const {
    const int32_t n = std::min(settings.floor->windowBuffers, std::max(1, buffersFed - kSmoothingBuffers));
    float window[kMaxFloorBuffers];
    for (int32_t i = 0; i < n; ++i) window[i] = smoothedRing[At(k, i + 1)];
    std::nth_element(window, window + n / 2, window + n);
    return window[n / 2];
}

// The end rules of the floor, or nullptr when they are off.
const EndMarginRule* SegmenterCore::EndRule() const {
    return settings.floor && settings.floor->end ? &*settings.floor->end : nullptr;
}

SegmenterView SegmenterCore::LastStep() const {
    SegmenterView v = lastStep;
    if (lastScored && settings.floor) v.floor = FloorBefore(lastK);
    return v;
}

// The smoothed energy a start's rise counts from.
float SegmenterCore::RiseBase(int32_t k) const {
    const int32_t window = settings.speech.riseWindowBuffers.value_or(0);
    if (window <= 0) return smoothedRing[At(k, kSmoothingBuffers)];
    float lowest = smoothedRing[At(k, 1)];
    for (int32_t back = 2; back <= window; ++back) lowest = std::min(lowest, smoothedRing[At(k, back)]);
    return lowest;
}

// The buffer at k as the model is to hear it: as recorded, or raised to the
// level the loudest buffer of the last kLevelWindowBuffers sets.
const float* SegmenterCore::Heard(const float* frame, int32_t k) {
    const std::optional<ModelLevelRule>& level = settings.speech.modelLevel;
    if (!level) return frame;
    float loudest = energyRing[k];
    const int32_t n = std::min(buffersFed, kLevelWindowBuffers);
    for (int32_t back = 1; back < n; ++back) loudest = std::max(loudest, energyRing[At(k, back)]);
    const float gain = ModelInputGain(loudest, level);
    for (std::size_t i = 0; i < kBufferSamples; ++i) heard[i] = frame[i] * gain;
    return heard;
}

// How many buffers before k the start is moved back so that its lead-in
// begins at the quietest buffer of the lead-in window.
int32_t SegmenterCore::ExtraLeadIn(int32_t k) const {
    const int32_t window = std::min(settings.speech.leadInBuffers.value_or(0), kMaxLeadInBuffers);
    if (window <= kLeadInBuffers) return 0;
    int32_t quietest = kLeadInBuffers;
    for (int32_t back = kLeadInBuffers + 1; back <= window; ++back) {
        if (energyRing[At(k, back)] < energyRing[At(k, quietest)]) quietest = back;
    }
    // Only when the fixed lead-in's first buffer had already risen as far
    // as a start needs was the speech under way before it; a room's own
    // ups and downs reach back no further. The raw energy finds the dip, not
    // the smoothed: the six-buffer average lags, and its lowest point after
    // a short word lies where that word begins.
    const float riseBefore = smoothedRing[At(k, kLeadInBuffers)] - smoothedRing[At(k, quietest)];
    return riseBefore > energyThreshold ? quietest - kLeadInBuffers : 0;
}

// How many buffers right before k scored as speech (not below the silence
// limit), within the lead-in and the buffers scored since the last reset.
uint32_t SegmenterCore::OnsetBuffersBefore(int32_t k) const {
    const uint32_t scored = sampleCount / kWindowSamples - 1;
    uint32_t n = 0;
    while (n + 1 < static_cast<uint32_t>(kLeadInBuffers) && n < scored &&
           static_cast<double>(scoreRing[At(k, static_cast<int32_t>(n) + 1)]) >= static_cast<double>(threshold) - kEndBelowThreshold) {
        ++n;
    }
    return n;
}

SegmentEvent SegmenterCore::Event(SegmentKind kind, int32_t startPosition, float p, float previousSmoothed,
                                  float smoothed) const {
    SegmentEvent e;
    e.kind = kind;
    e.startX = startPosition;
    e.score = p;
    e.previousSmoothed = previousSmoothed;
    e.smoothed = smoothed;
    return e;
}

StepEvents SegmenterCore::Step(const float* frame, float energy, int32_t k) {
    StepEvents events;
    if (buffersFed < kRing) ++buffersFed;
    energyRing[k] = energy;
    float sum = 0.0f;
    for (int32_t back = kSmoothingBuffers - 1; back >= 0; --back) sum += energyRing[At(k, back)];
    const float smoothed = sum / static_cast<float>(kSmoothingBuffers);
    smoothedRing[k] = smoothed;

    lastStep = {smoothed, 0.0f, 0.0f};
    lastK = k;
    lastScored = false;
    if (warmingUp) {
        if (k > kWarmUpLastPosition) warmingUp = false;
        return events;
    }

    const float previousSmoothed = smoothedRing[At(k, kSmoothingBuffers)];
    const float p = scorer->Predict(Heard(frame, k));
    scoreRing[k] = p;
    sampleCount += kWindowSamples;
    lastScored = true;
    lastStep.score = p;
    if (settings.speech.maxToneShare) {
        toneRing[k] = toneMeter.Measure(frame);
        if (inSpeech) CountTone(k);
    }
    if (settings.speech.maxToneGlideHz) peaksRing[k] = strongestFrequencies.Measure(frame);

    const EndMarginRule* endRule = EndRule();
    if (inSpeech) utterancePeak = std::max(utterancePeak, smoothed);
    // Others talking keep the score up after the speaker stopped; the
    // energy falling back to the room's floor still ends the utterance.
    const bool backAtFloor = endRule && inSpeech && smoothed <= utteranceFloor + endRule->margin;
    if (p >= threshold && silenceStart != 0 && !backAtFloor) silenceStart = 0;

    if (!inSpeech && TryStart(k)) {
        events.Add(Event(SegmentKind::Started, startX, p, previousSmoothed, smoothed));
    }
    if (inSpeech) {
        if (const std::optional<uint32_t> end = SpeechEndAt(k, p, energy, backAtFloor)) {
            speechEnd = *end;
            const SegmentEvent e = End(k, p, previousSmoothed, smoothed);
            events.Add(e);
            if (e.kind == SegmentKind::Ended) StartModelAgain();
        } else if (SpeakerReturned(k, energy, smoothed)) {
            // The speech ended where the valley began; the utterance keeps a
            // tail of it as the silence rules keep theirs.
            const int32_t valley = returnValley, at = returnAt;
            const int32_t tail = std::min(At(at, valley), kReturnTailBuffers);
            speechEnd = sampleCount - static_cast<uint32_t>(At(k, valley) + 1) * kWindowSamples;
            SegmentEvent e = End(k, p, previousSmoothed, smoothed);
            e.endX = At(valley, -tail);
            e.returnedAt = at;
            events.Add(e);
            StartAgainAt(k, at);
            events.Add(Event(SegmentKind::Started, startX, p, previousSmoothed, smoothed));
        }
    }
    return events;
}

// The bookkeeping every utterance starts with, its start buffer at (k or
// one before it).
void SegmenterCore::Begin(int32_t k, int32_t at) {
    floorRun = 0;
    quietRun = 0;
    endingRunsOn = true;
    valleyRun = 0;
    returnValley = -1;
    inSpeech = true;
    startK = at;
    startSample = sampleCount - static_cast<uint32_t>(At(k, at) + 1) * kWindowSamples;
    speechStart = startSample;
}

// Whether an utterance starts at k: the average score of the last four
// buffers at the threshold, the smoothed energy risen by more than the
// energy threshold, and (with the start rise) clear of the room's floor.
// When it does, the utterance's bookkeeping starts here.
bool SegmenterCore::TryStart(int32_t k) {
    float scores = 0.0f;
    for (int32_t back = kScoreAverageBuffers - 1; back >= 0; --back) scores += scoreRing[At(k, back)];
    const float average = scores * (1.0f / static_cast<float>(kScoreAverageBuffers));
    const float smoothed = smoothedRing[k];
    const float riseBase = RiseBase(k);
    if (!(average >= threshold && smoothed > riseBase + energyThreshold)) return false;
    const std::optional<FloorRules>& floorRules = settings.floor;
    // The floor, a median over its window, is taken only where a start is
    // possible; a trace asks for it through LastStep.
    const float floor = floorRules ? FloorBefore(k) : 0.0f;
    if (floorRules && floorRules->start && !(smoothed >= floor + floorRules->start->rise)) return false;

    const EndMarginRule* endRule = EndRule();
    // A fast talker's own last command fills the floor's window; capped, the
    // floor stays near the room's for the end and for the peak alike.
    utteranceFloor = endRule && endRule->floorCap ? std::min(floor, riseBase + *endRule->floorCap) : floor;
    utterancePeak = smoothed;
    Begin(k, k);
    if (settings.speech.fromOnset) speechStart -= OnsetBuffersBefore(k) * kWindowSamples;
    if (settings.speech.maxToneShare) {
        // The four buffers whose average started it.
        utteranceTone = utteranceTotal = 0.0;
        for (int32_t back = kScoreAverageBuffers - 1; back >= 0; --back) CountTone(At(k, back));
    }
    startX = At(k, ExtraLeadIn(k));
    return true;
}

// Where the speech of the utterance under way ended (a sample count), when
// one of the end rules decides at k that it has; the first that decides
// counts.
std::optional<uint32_t> SegmenterCore::SpeechEndAt(int32_t k, float p, float energy, bool backAtFloor) {
    const EndMarginRule* endRule = EndRule();
    // The minimum silence, counted from the silence's first buffer. The
    // limit is taken in double precision: the float nearest 0.35 lies just
    // below 0.5 - 0.15 and times a silence, the next one up does not. A
    // buffer loud enough to be heard, in the ending that runs on from the
    // speech, is not silence: the silence starts again after it. Once a
    // quiet buffer has come, a sound is the next phrase's onset or the
    // room's, and the silence before it stands.
    const bool audible = endRule && endRule->audibleRise && energy > utteranceFloor + *endRule->audibleRise;
    if (p >= threshold) {
        endingRunsOn = true;
    } else if (!audible) {
        endingRunsOn = false;
    }
    if (audible && endingRunsOn && !backAtFloor) {
        silenceStart = 0;
    } else if (static_cast<double>(p) < static_cast<double>(threshold) - kEndBelowThreshold || backAtFloor) {
        if (silenceStart == 0) silenceStart = sampleCount;
        if (sampleCount - silenceStart >= minSilenceSamples) return silenceStart;
    }
    // A run back at the floor with a low score: the speech ended where the
    // run began.
    if (endRule && endRule->silenceBuffers.value_or(0) > 0) {
        floorRun = backAtFloor && p < threshold ? floorRun + 1 : 0;
        if (floorRun >= *endRule->silenceBuffers) return sampleCount - static_cast<uint32_t>(floorRun - 1) * kWindowSamples;
    }
    if (endRule && endRule->quietBuffers) {
        quietRun = energy <= utteranceFloor + endRule->margin && p < threshold ? quietRun + 1 : 0;
        if (quietRun >= *endRule->quietBuffers) return sampleCount - static_cast<uint32_t>(quietRun - 1) * kWindowSamples;
    }
    // The cut: ended here as if the silence had come, so the utterance with
    // its lead-in is at most kMaxUtteranceBuffers long and never wraps.
    if (At(k, At(startX, kLeadInBuffers)) >= kMaxUtteranceBuffers) return sampleCount;
    return std::nullopt;
}

// Whether, at k, the speaker came back after a long run far below them
// that the model heard as talk: others alone between two of the speaker's
// utterances.
bool SegmenterCore::SpeakerReturned(int32_t k, float energy, float smoothed) {
    const std::optional<SpeakerReturnRule>& rule = settings.speech.speakerReturn;
    if (!rule) return false;
    if (energy < utterancePeak - rule->depth) {
        if (valleyRun == 0) valleyFirst = k;
        ++valleyRun;
    } else {
        if (valleyRun >= rule->valleyBuffers) {
            returnValley = valleyFirst;
            returnAt = k;
        }
        valleyRun = 0;
    }
    if (returnValley < 0) return false;
    if (smoothed >= utterancePeak - rule->rise) return true;
    if (At(k, returnAt) >= kReturnWithinBuffers) returnValley = -1;
    return false;
}

// A new utterance starts at the buffer at, seen from k: the speaker came
// back after others talked alone.
void SegmenterCore::StartAgainAt(int32_t k, int32_t at) {
    const int32_t back = At(k, at);
    utterancePeak = smoothedRing[at];
    for (int32_t i = 0; i < back; ++i) utterancePeak = std::max(utterancePeak, smoothedRing[At(k, i)]);
    silenceStart = 0;
    Begin(k, at);
    if (settings.speech.maxToneShare) {
        utteranceTone = utteranceTotal = 0.0;
        for (int32_t i = back; i >= 0; --i) CountTone(At(k, i));
    }
    startX = at;
}

// The utterance ends at k: sent (Ended), or dropped with the first reason
// that holds.
SegmentEvent SegmenterCore::End(int32_t k, float p, float previousSmoothed, float smoothed) {
    silenceStart = 0;
    inSpeech = false;
    SegmentEvent e = Event(SegmentKind::Ended, startX, p, previousSmoothed, smoothed);
    e.endX = k;
    if (!(speechEnd - speechStart > minSpeechSamples)) {
        e.kind = SegmentKind::Dropped;
        e.reason = DropReason::TooShort;
        return e;
    }
    const std::optional<float>& maxToneShare = settings.speech.maxToneShare;
    if (maxToneShare && utteranceTotal > 0.0) {
        const double share = utteranceTone / utteranceTotal;
        if (share > static_cast<double>(*maxToneShare)) {
            e.kind = SegmentKind::Dropped;
            e.reason = DropReason::Tone;
            e.toneShare = share;
            return e;
        }
    }
    if (const std::optional<float>& maxGlide = settings.speech.maxToneGlideHz) {
        const float glide = LargestGlide(k);
        if (glide >= 0.0f && glide <= *maxGlide) {
            e.kind = SegmentKind::Dropped;
            e.reason = DropReason::Tone;
            e.glideHz = glide;
            return e;
        }
    }
    const std::optional<FloorRules>& floorRules = settings.floor;
    if (floorRules && floorRules->start && floorRules->start->minPeakRise) {
        const float rise = utterancePeak - utteranceFloor;
        if (rise < *floorRules->start->minPeakRise) {
            e.kind = SegmentKind::Dropped;
            e.reason = DropReason::QuieterThanRoom;
            e.peakRise = rise;
            e.minPeakRise = *floorRules->start->minPeakRise;
            return e;
        }
    }
    const int32_t restart = RestartAfterQuieterTalk(k);
    if (restart >= 0) {
        e.movedFrom = startX;
        e.startX = startX = restart;
    }
    return e;
}

// The most the strongest frequency of the utterance ending at k moved from
// one of its loud buffers to the next (from the four that started it; the
// loud ones at or above the median energy), each matched to the nearest of
// the three strongest frequencies of the loud buffer before; -1 with fewer
// than three loud buffers to compare.
float SegmenterCore::LargestGlide(int32_t k) const {
    const int32_t first = At(startK, kScoreAverageBuffers - 1);
    const int32_t n = std::min(At(k, first) + 1, kMaxUtteranceBuffers);
    float energies[kMaxUtteranceBuffers];
    for (int32_t i = 0; i < n; ++i) energies[i] = energyRing[At(first, -i)];
    float sorted[kMaxUtteranceBuffers];
    std::copy(energies, energies + n, sorted);
    std::sort(sorted, sorted + n);
    const float median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0f;
    const BufferFrequencies* previous = nullptr;
    int compared = 0;
    float largest = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        if (energies[i] < median) continue;
        const BufferFrequencies& now = peaksRing[At(first, -i)];
        if (now.count == 0) return -1.0f;  // silence among the loud: no tone
        if (previous) {
            float nearest = 1e9f;
            for (int p = 0; p < previous->count; ++p) nearest = std::min(nearest, std::fabs(now.hertz[0] - previous->hertz[p]));
            largest = std::max(largest, nearest);
            ++compared;
        }
        previous = &now;
    }
    return compared >= 2 ? largest : -1.0f;
}

void SegmenterCore::CountTone(int32_t k) {
    utteranceTone += static_cast<double>(toneRing[k].tone);
    utteranceTotal += static_cast<double>(toneRing[k].total);
}

// Where the utterance ending at k starts again: the latest rise, after a dip
// back to the floor, whose peak stood the restart rise above all that came
// before it; -1 when there is none.
int32_t SegmenterCore::RestartAfterQuieterTalk(int32_t k) const {
    const std::optional<FloorRules>& floorRules = settings.floor;
    if (!floorRules || !floorRules->end || !floorRules->end->restartRise) return -1;
    const EndMarginRule& endRule = *floorRules->end;
    const int32_t n = At(k, startK) + 1;  // the start buffer to k
    if (n < 3 || n > kMaxUtteranceBuffers) return -1;
    // The loudest from each buffer to the end of the speech.
    float after[kMaxUtteranceBuffers];
    const int32_t spoken = std::max<int32_t>(1, static_cast<int32_t>((speechEnd - startSample) / kWindowSamples));
    const int32_t last = std::min(n, spoken) - 1;
    after[last] = smoothedRing[At(startK, -last)];
    for (int32_t i = last - 1; i >= 0; --i) after[i] = std::max(after[i + 1], smoothedRing[At(startK, -i)]);

    const float atFloor = utteranceFloor + endRule.margin;
    const uint32_t minBuffers = minSpeechSamples / kWindowSamples;
    float before = smoothedRing[startK];
    int32_t restart = 0;
    bool dipped = false;
    for (int32_t i = 1; i <= last; ++i) {
        const float e = smoothedRing[At(startK, -i)];
        if (e <= atFloor) {
            dipped = true;
        } else if (dipped) {
            dipped = false;
            if (static_cast<uint32_t>(last - i + 1) > minBuffers && after[i] - before >= *endRule.restartRise) {
                restart = i;
            }
        }
        before = std::max(before, e);
    }
    if (restart == 0) return -1;
    // Only ever later than the start it has.
    const int32_t to = At(startK, -restart);
    if (At(k, to) >= At(k, startX)) return -1;
    return to;
}

StepEvents SegmenterCore::Interrupt(DropReason reason) {
    StepEvents events;
    if (inSpeech) {
        SegmentEvent e = Event(SegmentKind::Dropped, startX, 0.0f, 0.0f, 0.0f);
        e.reason = reason;
        events.Add(e);
        inSpeech = false;
    }
    silenceStart = 0;
    sampleCount = 0;
    floorRun = 0;
    quietRun = 0;
    endingRunsOn = true;
    warmingUp = true;
    buffersFed = 0;
    toneMeter.Reset();
    scorer->ResetState();
    return events;
}

StepEvents SegmenterCore::EndNow() {
    StepEvents events;
    if (!inSpeech) return events;
    silenceStart = 0;
    inSpeech = false;
    SegmentEvent e = Event(SegmentKind::Ended, startX, lastStep.score, smoothedRing[At(lastK, 6)], smoothedRing[lastK]);
    // The end buffer is not part of the utterance: the one after the last
    // stepped, so every buffer heard so far is sent.
    e.endX = At(lastK, -1);
    events.Add(e);
    // Sent, as an end the rules found is.
    StartModelAgain();
    return events;
}

// After an utterance was sent: the model's state and the sample count start
// again with the next buffer (the rings and the warm-up are kept), so the
// next command is scored as the first one was, whatever came before it.
void SegmenterCore::StartModelAgain() {
    scorer->ResetState();
    silenceStart = 0;
    sampleCount = 0;
}

}  // namespace kova::legacy
