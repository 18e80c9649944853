#include "audio/segmenter_core.h"

#include <algorithm>
#include <optional>

#include "audio/drop_verdicts.h"

namespace kova {

SegmenterCore::SegmenterCore(std::unique_ptr<VadScorer> scorer, float threshold, const SegmentationSettings& settings)
    : scorer(std::move(scorer)), threshold(threshold), settings(settings) {}

// The room's own level, which speech of the person at the microphone stands
// above.
float SegmenterCore::FloorBefore(BufferIndex i) const { return timeline.Floor(i, settings.floor->windowBuffers); }

SegmenterView SegmenterCore::LastStep() const {
    SegmenterView v = last.view;
    if (last.scored && settings.floor) v.floor = FloorBefore(last.index);
    if (utterance) v.endFloor = utterance->floor;
    return v;
}

// The buffer at i as the model is to hear it: as recorded, or raised to the
// level the loudest buffer of the last kLevelWindowBuffers sets.
const float* SegmenterCore::Heard(const float* frame, BufferIndex i) {
    const std::optional<ModelLevelRule>& level = settings.speech.modelLevel;
    if (!level) return frame;
    const float gain = ModelInputGain(timeline.LoudestEnergy(i, kLevelWindowBuffers), level);
    for (std::size_t j = 0; j < kBufferSamples; ++j) heard[j] = frame[j] * gain;
    return heard;
}

SegmentEvent SegmenterCore::Event(SegmentKind kind, BufferIndex start, float p, float previousSmoothed,
                                  float smoothed) const {
    SegmentEvent e;
    e.kind = kind;
    e.startX = RingPositionOf(start);
    e.score = p;
    e.previousSmoothed = previousSmoothed;
    e.smoothed = smoothed;
    return e;
}

StepEvents SegmenterCore::Step(const float* frame, float energy, int32_t k) {
    StepEvents events;
    const BufferIndex i = timeline.Add(k, energy);
    const float smoothed = timeline[i].smoothed;

    last = {{smoothed, 0.0f, 0.0f}, i, false};
    if (warmingUp) {
        if (k > kWarmUpLastPosition) warmingUp = false;
        return events;
    }

    const float previousSmoothed = timeline[i - kSmoothingBuffers].smoothed;
    const float p = scorer->Predict(Heard(frame, i));
    timeline[i].score = p;
    ++modelHeard;
    last.scored = true;
    last.view.score = p;
    if (settings.speech.maxToneShare) {
        timeline[i].tone = meters.share.Measure(frame);
        if (utterance) CountTone(i);
    }
    if (settings.speech.maxToneGlideHz) timeline[i].peaks = meters.glide.Measure(frame);

    const EndMarginRule* endRule = EndMarginRuleOf(settings);
    if (utterance) utterance->peak = std::max(utterance->peak, smoothed);
    // (taken before a start: the buffer that starts an utterance rose clear
    // of the floor)
    const bool backAtFloor = endRule && utterance && smoothed <= utterance->floor + endRule->margin;

    if (!utterance && TryStart(i)) {
        events.Add(Event(SegmentKind::Started, utterance->start, p, previousSmoothed, smoothed));
    }
    if (!utterance) return events;
    // Up to the buffer that ends it, which the room's floor leaves out too.
    timeline[i].partOfUtterance = true;
    UtteranceUnderWay& u = *utterance;
    const EndContext c{settings, threshold, i, p, energy, smoothed, u.floor, u.windowFloor, u.peak, u.start, u.speechStart,
                       backAtFloor};
    u.runs = AdvanceEndRuns(u.runs, c);
    const std::optional<EndDecision> end = FirstEnd(u.runs, c);
    if (!end) return events;
    u.speechEnd = end->speechEnd;
    SegmentEvent e = End(i, p, previousSmoothed, smoothed);
    e.endX = RingPositionOf(end->endBuffer);
    e.endRule = end->rule;
    e.floor = u.floor;
    if (end->returnedAt) {
        // The next utterance starts where the speaker came back, without
        // the model starting again: the speaker is still talking.
        e.returnedAt = RingPositionOf(*end->returnedAt);
        events.Add(e);
        StartAgainAt(i, *end->returnedAt);
        events.Add(Event(SegmentKind::Started, utterance->start, p, previousSmoothed, smoothed));
        return events;
    }
    utterance.reset();
    events.Add(e);
    if (e.kind == SegmentKind::Ended) StartModelAgain();
    return events;
}

// Whether an utterance starts at i: the average score of the last four
// buffers at the threshold, the smoothed energy risen by more than the
// energy threshold, and (with the start rise) clear of the room's floor.
// When it does, the utterance's bookkeeping starts here.
bool SegmenterCore::TryStart(BufferIndex i) {
    const float average = timeline.MeanScore(i, kScoreAverageBuffers);
    const float smoothed = timeline[i].smoothed;
    const float riseBase = timeline.RiseBase(i, settings.speech.riseWindowBuffers.value_or(0));
    if (!(average >= threshold && smoothed > riseBase + settings.energyThreshold)) return false;
    const std::optional<FloorRules>& floorRules = settings.floor;
    // The floor, a median over its window, is taken only where a start is
    // possible; a trace asks for it through LastStep.
    const float floor = floorRules ? FloorBefore(i) : 0.0f;
    if (floorRules && floorRules->start && !(smoothed >= floor + floorRules->start->rise)) return false;

    const EndMarginRule* endRule = EndMarginRuleOf(settings);
    utterance.emplace();
    utterance->start = i - timeline.ExtraLeadIn(i, settings.speech.leadInBuffers.value_or(0), settings.energyThreshold);
    // Its lead-in is part of it, not of the room.
    timeline.MarkUtterance(utterance->start - kLeadInBuffers, i);
    const float endFloor = endRule && endRule->roomWindowBuffers
                               ? timeline.RoomFloor(i, *endRule->roomWindowBuffers).value_or(floor)
                               : floor;
    // A fast talker's own last command fills the floor's window; capped, the
    // floor stays near the room's for the end and for the peak alike.
    const auto capped = [&](float f) { return endRule && endRule->floorCap ? std::min(f, riseBase + *endRule->floorCap) : f; };
    utterance->floor = capped(endFloor);
    utterance->windowFloor = capped(floor);
    utterance->peak = smoothed;
    utterance->startBuffer = i;
    utterance->speechStart = BeginningOf(i);
    if (settings.speech.fromOnset) {
        // Within the lead-in and the buffers the model heard since its
        // state started again.
        const int32_t most = static_cast<int32_t>(std::min<int64_t>(kLeadInBuffers - 1, modelHeard - 1));
        const int32_t onset =
            timeline.ScoredRunBefore(i, static_cast<double>(threshold) - kEndBelowThreshold, most);
        utterance->speechStart -= onset * kSamplesPerBuffer;
    }
    if (settings.speech.maxToneShare) {
        // The four buffers whose average started it.
        for (int32_t back = kScoreAverageBuffers - 1; back >= 0; --back) CountTone(i - back);
    }
    return true;
}

// A new utterance starts at the buffer at, before i: the speaker came back
// after others talked alone. It keeps the floor of the one before.
void SegmenterCore::StartAgainAt(BufferIndex i, BufferIndex at) {
    const float floor = utterance->floor;
    const float windowFloor = utterance->windowFloor;
    utterance.emplace();
    utterance->floor = floor;
    utterance->windowFloor = windowFloor;
    utterance->peak = timeline.LoudestSmoothed(at, i);
    utterance->startBuffer = at;
    utterance->speechStart = BeginningOf(at);
    if (settings.speech.maxToneShare) {
        for (BufferIndex j = at; j <= i; ++j) CountTone(j);
    }
    utterance->start = at;
}

// The utterance ends at i: sent (Ended), or dropped with the first reason
// that holds.
SegmentEvent SegmenterCore::End(BufferIndex i, float p, float previousSmoothed, float smoothed) const {
    const UtteranceUnderWay& u = *utterance;
    SegmentEvent e = Event(SegmentKind::Ended, u.start, p, previousSmoothed, smoothed);
    e.endX = RingPositionOf(i);
    if (const std::optional<DropVerdict> drop = FirstDrop({settings, u, timeline, i})) {
        e.kind = SegmentKind::Dropped;
        e.reason = drop->reason;
        e.toneShare = drop->toneShare;
        e.glideHz = drop->glideHz;
        e.peakRise = drop->peakRise;
        e.minPeakRise = drop->minPeakRise;
        return e;
    }
    // Sent: with the restart rule, from the speaker's own rise on.
    if (const std::optional<BufferIndex> restart = RestartAfterQuieterTalk(i)) {
        e.movedFrom = RingPositionOf(u.start);
        e.startX = RingPositionOf(*restart);
    }
    return e;
}

void SegmenterCore::CountTone(BufferIndex i) {
    utterance->tone += static_cast<double>(timeline[i].tone.tone);
    utterance->total += static_cast<double>(timeline[i].tone.total);
}

// Where the utterance ending at i starts again: the latest rise, after a dip
// back to the floor, whose peak stood the restart rise above all that came
// before it; none when there is none.
std::optional<BufferIndex> SegmenterCore::RestartAfterQuieterTalk(BufferIndex i) const {
    const std::optional<FloorRules>& floorRules = settings.floor;
    if (!floorRules || !floorRules->end || !floorRules->end->restartRise) return std::nullopt;
    const EndMarginRule& endRule = *floorRules->end;
    const UtteranceUnderWay& u = *utterance;
    const BufferIndex startBuffer = u.startBuffer;
    const BufferIndex n = i - startBuffer + 1;  // the start buffer to i
    if (n < 3 || n > kMaxUtteranceBuffers) return std::nullopt;
    // The loudest from each buffer to the end of the speech.
    float after[kMaxUtteranceBuffers];
    const int32_t spoken = std::max<int32_t>(1, static_cast<int32_t>((u.speechEnd - BeginningOf(startBuffer)) / kSamplesPerBuffer));
    const int32_t lastSpoken = static_cast<int32_t>(std::min<BufferIndex>(n, spoken)) - 1;
    after[lastSpoken] = timeline[startBuffer + lastSpoken].smoothed;
    for (int32_t j = lastSpoken - 1; j >= 0; --j) after[j] = std::max(after[j + 1], timeline[startBuffer + j].smoothed);

    const float atFloor = u.floor + endRule.margin;
    const SamplePosition minBuffers = SamplesIn(settings.minSpeechMs) / kSamplesPerBuffer;
    float before = timeline[startBuffer].smoothed;
    int32_t restart = 0;
    bool dipped = false;
    for (int32_t j = 1; j <= lastSpoken; ++j) {
        const float e = timeline[startBuffer + j].smoothed;
        if (e <= atFloor) {
            dipped = true;
        } else if (dipped) {
            dipped = false;
            if (lastSpoken - j + 1 > minBuffers && after[j] - before >= *endRule.restartRise) restart = j;
        }
        before = std::max(before, e);
    }
    if (restart == 0) return std::nullopt;
    // Only ever later than the start it has.
    const BufferIndex to = startBuffer + restart;
    if (to <= u.start) return std::nullopt;
    return to;
}

StepEvents SegmenterCore::Interrupt(DropReason reason) {
    StepEvents events;
    if (utterance) {
        SegmentEvent e = Event(SegmentKind::Dropped, utterance->start, 0.0f, 0.0f, 0.0f);
        e.reason = reason;
        events.Add(e);
        utterance.reset();
    }
    modelHeard = 0;
    warmingUp = true;
    timeline.Restart();
    meters.share.Reset();
    scorer->ResetState();
    return events;
}

StepEvents SegmenterCore::EndNow() {
    StepEvents events;
    if (!utterance) return events;
    SegmentEvent e = Event(SegmentKind::Ended, utterance->start, last.view.score,
                           timeline[last.index - kSmoothingBuffers].smoothed, timeline[last.index].smoothed);
    utterance.reset();
    // The end buffer is not part of the utterance: the one after the last
    // stepped, so every buffer heard so far is sent.
    e.endX = RingPositionOf(last.index + 1);
    events.Add(e);
    // Sent, as an end the rules found is.
    StartModelAgain();
    return events;
}

// After an utterance was sent: the model's state starts again with the next
// buffer (the timeline and the warm-up are kept), so the next command is
// scored as the first one was, whatever came before it.
void SegmenterCore::StartModelAgain() {
    scorer->ResetState();
    modelHeard = 0;
}

}  // namespace kova
