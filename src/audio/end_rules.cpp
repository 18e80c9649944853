#include "audio/end_rules.h"

#include <algorithm>

namespace kova {
namespace {

// The speech ended where a run of n buffers up to i began: at the end of
// its first buffer.
SamplePosition RunBegan(BufferIndex i, int32_t n) { return EndOf(i) - (n - 1) * kSamplesPerBuffer; }

EndDecision Ended(EndRule rule, const EndContext& c, SamplePosition speechEnd) {
    return EndDecision{rule, speechEnd, c.i, std::nullopt};
}

// The minimum silence, timed from its first buffer. A buffer scored as
// speech away from the floor breaks it; so does a buffer loud enough to be
// heard in the ending that runs on from the speech (a voiceless ending the
// model scores low): the silence starts again after it. Once a quiet buffer
// has come, a sound is the next phrase's onset or the room's, and the
// silence before it stands.
bool Audible(const EndContext& c) {
    const EndMarginRule* rule = EndMarginRuleOf(c.settings);
    return rule && rule->audibleRise && c.energy > c.windowFloor + *rule->audibleRise;
}
bool BreaksSilence(const EndContext& c, bool endingRunsOn) {
    return !c.backAtFloor && (c.score >= c.threshold || (Audible(c) && endingRunsOn));
}
// A buffer counts toward it when its score is clearly below the threshold
// (kEndBelowThreshold, taken in double precision: the float nearest 0.35
// lies just below 0.5 - 0.15 and times a silence, the next one up does not)
// or its energy is back at the floor. A buffer between the two limits
// neither counts nor breaks it: the silence's time runs on, and the rule
// decides only at a buffer that counts.
bool CountsAsSilence(const EndContext& c, bool endingRunsOn) {
    return !BreaksSilence(c, endingRunsOn) &&
           (static_cast<double>(c.score) < static_cast<double>(c.threshold) - kEndBelowThreshold || c.backAtFloor);
}
// Whether the speech before a silence rule's run of run buffers up to c's
// ran shorter than the hold's from its onset to where the run began: the
// hold lengthens the rule.
bool Held(const EndContext& c, const EndHoldRule& hold, int32_t run) {
    return RunBegan(c.i, run) - c.speechStart < SamplesIn(hold.speechMs);
}
// How much longer the hold makes every silence rule: by the same time, so
// the rules still decide in the order they do without it (a quiet run that
// began before the run at the floor would otherwise end the utterance first,
// and measure its speech as ending sooner).
int32_t Extra(const EndMarginRule& rule) {
    return std::max<int32_t>(0, rule.hold->holdBuffers - rule.silenceBuffers.value_or(0));
}
bool MinSilenceOn(const SegmentationSettings&) { return true; }
void MinSilenceAdvance(const EndContext& c, EndRuns& runs) {
    if (c.score >= c.threshold) {
        runs.endingRunsOn = true;
    } else if (!Audible(c)) {
        runs.endingRunsOn = false;
    }
    int32_t& run = runs.count[kSilenceRun];
    if (BreaksSilence(c, runs.endingRunsOn)) {
        run = 0;
    } else if (CountsAsSilence(c, runs.endingRunsOn) || run > 0) {
        ++run;
    }
}
std::optional<EndDecision> MinSilenceDecide(const EndContext& c, const EndRuns& runs) {
    const int32_t run = runs.count[kSilenceRun];
    if (!CountsAsSilence(c, runs.endingRunsOn)) return std::nullopt;
    const SamplePosition silence = (run - 1) * kSamplesPerBuffer;
    const EndMarginRule* rule = EndMarginRuleOf(c.settings);
    const bool held = rule && rule->hold && Held(c, *rule->hold, run);
    const SamplePosition needed = SamplesIn(c.settings.minSilenceMs) + (held ? Extra(*rule) * kSamplesPerBuffer : 0);
    if (silence < needed) return std::nullopt;
    return Ended(EndRule::MinSilence, c, RunBegan(c.i, run));
}

// A run back at the floor with a low score: the speech ended where the run
// began.
bool FloorSilenceOn(const SegmentationSettings& s) {
    const EndMarginRule* rule = EndMarginRuleOf(s);
    return rule && rule->silenceBuffers.value_or(0) > 0;
}
void FloorSilenceAdvance(const EndContext& c, EndRuns& runs) {
    int32_t& run = runs.count[kFloorRun];
    run = c.backAtFloor && c.score < c.threshold ? run + 1 : 0;
}
std::optional<EndDecision> FloorSilenceDecide(const EndContext& c, const EndRuns& runs) {
    const int32_t run = runs.count[kFloorRun];
    const EndMarginRule& rule = *EndMarginRuleOf(c.settings);
    const int32_t needed = rule.hold && Held(c, *rule.hold, run) ? rule.hold->holdBuffers : *rule.silenceBuffers;
    if (run < needed) return std::nullopt;
    return Ended(EndRule::FloorSilence, c, RunBegan(c.i, run));
}

// The same by each buffer's own energy, which is at the room's level at once
// in a short gap the smoothed energy needs whole to fall.
bool QuietRunOn(const SegmentationSettings& s) {
    const EndMarginRule* rule = EndMarginRuleOf(s);
    return rule && rule->quietBuffers;
}
void QuietRunAdvance(const EndContext& c, EndRuns& runs) {
    int32_t& run = runs.count[kQuietRun];
    run = c.energy <= c.windowFloor + EndMarginRuleOf(c.settings)->margin && c.score < c.threshold ? run + 1 : 0;
}
std::optional<EndDecision> QuietRunDecide(const EndContext& c, const EndRuns& runs) {
    const int32_t run = runs.count[kQuietRun];
    const EndMarginRule& rule = *EndMarginRuleOf(c.settings);
    const bool held = rule.hold && Held(c, *rule.hold, run);
    if (run < *rule.quietBuffers + (held ? Extra(rule) : 0)) return std::nullopt;
    return Ended(EndRule::QuietRun, c, RunBegan(c.i, run));
}

// The cut: ended here as if the silence had come, so the utterance with its
// lead-in is at most kMaxUtteranceBuffers long and never wraps the ring.
bool CutOn(const SegmentationSettings&) { return true; }
void CutAdvance(const EndContext&, EndRuns&) {}
std::optional<EndDecision> CutDecide(const EndContext& c, const EndRuns&) {
    if (c.i - (c.start - kLeadInBuffers) < kMaxUtteranceBuffers) return std::nullopt;
    return Ended(EndRule::Cut, c, EndOf(c.i));
}

// The speaker came back after a long run far below them that the model
// heard as talk: others alone between two of the speaker's utterances. A
// valley long enough waits kReturnWithinBuffers after it for the smoothed
// energy to come back.
bool SpeakerReturnOn(const SegmentationSettings& s) { return s.speech.speakerReturn.has_value(); }
void SpeakerReturnAdvance(const EndContext& c, EndRuns& runs) {
    const SpeakerReturnRule& rule = *c.settings.speech.speakerReturn;
    int32_t& since = runs.count[kSinceValley];
    // (past the wait at the buffer before: no longer waiting)
    if (since > kReturnWithinBuffers) {
        since = 0;
    } else if (since > 0) {
        ++since;
    }
    int32_t& valley = runs.count[kValleyRun];
    if (c.energy < c.peak - rule.depth) {
        ++valley;
        return;
    }
    if (valley >= rule.valleyBuffers) {
        runs.count[kLastValley] = valley;
        since = 1;
    }
    valley = 0;
}
std::optional<EndDecision> SpeakerReturnDecide(const EndContext& c, const EndRuns& runs) {
    const int32_t since = runs.count[kSinceValley];
    if (since == 0 || c.smoothed < c.peak - c.settings.speech.speakerReturn->rise) return std::nullopt;
    const BufferIndex at = c.i - (since - 1);
    const int32_t valleyLength = runs.count[kLastValley];
    const BufferIndex valley = at - valleyLength;
    // The speech ended where the valley began; the utterance keeps a tail
    // of it as the silence rules keep theirs.
    return EndDecision{EndRule::SpeakerReturn, BeginningOf(valley), valley + std::min(valleyLength, kReturnTailBuffers),
                       at};
}

struct EndRow {
    EndRule rule;
    bool (*on)(const SegmentationSettings&);
    void (*advance)(const EndContext&, EndRuns&);
    std::optional<EndDecision> (*decide)(const EndContext&, const EndRuns&);
};

// In the order they decide: the first that does counts.
constexpr EndRow kEndRows[] = {
    {EndRule::MinSilence, MinSilenceOn, MinSilenceAdvance, MinSilenceDecide},
    {EndRule::FloorSilence, FloorSilenceOn, FloorSilenceAdvance, FloorSilenceDecide},
    {EndRule::QuietRun, QuietRunOn, QuietRunAdvance, QuietRunDecide},
    {EndRule::Cut, CutOn, CutAdvance, CutDecide},
    {EndRule::SpeakerReturn, SpeakerReturnOn, SpeakerReturnAdvance, SpeakerReturnDecide},
};

}  // namespace

EndRuns AdvanceEndRuns(const EndRuns& runs, const EndContext& c) {
    EndRuns next = runs;
    for (const EndRow& row : kEndRows) {
        if (row.on(c.settings)) row.advance(c, next);
    }
    return next;
}

std::optional<EndDecision> FirstEnd(const EndRuns& runs, const EndContext& c) {
    for (const EndRow& row : kEndRows) {
        if (!row.on(c.settings)) continue;
        if (std::optional<EndDecision> end = row.decide(c, runs)) return end;
    }
    return std::nullopt;
}

}  // namespace kova
