#pragma once
// Decides, buffer by buffer, where an utterance starts and ends, and says
// why: every Step returns what happened at that buffer as events (started;
// ended; dropped, with the reason). It prints nothing, publishes nothing and
// takes no lock: the speech segmenter around it does that.
//
// A start needs the average score of the last four buffers at the threshold
// and the six-buffer smoothed energy risen by more than the energy
// threshold; an end needs the score low for the minimum silence, and counts
// only when the speech lasted longer than the minimum speech. The room rules
// of SegmentationSettings refine both. An utterance in progress that reaches
// kMaxUtteranceBuffers (its ten leading buffers included) is ended there, so
// it always fits the 400-buffer ring whole.
//
// The model's recurrent state starts again at one event of the core's own:
// right after an utterance ends and is sent, unless the next one starts in
// the same step (the speaker's return). Drops keep it running on. Nothing
// outside times it, so how long recognition takes never changes what the
// core hears next, and every tool that steps the core hears what the engine
// hears.
//
// Its state is the buffer timeline (what each buffer measured, by a buffer
// index that only grows), the utterance under way (with the end rules' run
// counters), the tone meters and the model's warm-up and run since its
// state started again. The end rules are rows of one table (end_rules.h),
// the drop rules an ordered list of verdicts (drop_verdicts.h); the start
// rules are TryStart's.
//
// Single-threaded: whoever owns it calls every operation from one thread at
// a time (the capture thread).
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/buffer_timeline.h"
#include "audio/segment_event.h"
#include "audio/segmentation_settings.h"
#include "audio/segmenter_timing.h"
#include "audio/strongest_frequencies.h"
#include "audio/tone_meter.h"
#include "audio/utterance_under_way.h"
#include "audio/vad_scorer.h"
#include "common/audio_format.h"

namespace kova {

// What the segmenter saw at its last step, for traces and pictures.
struct SegmenterView {
    float smoothed = 0.0f;
    float floor = 0.0f;  // 0 without floor rules
    float score = 0.0f;  // 0 while warming up
    // The floor the end rules count from while an utterance is under way
    // (taken at its start and capped); 0 outside one.
    float endFloor = 0.0f;
};

class SegmenterCore {
public:
    SegmenterCore(std::unique_ptr<VadScorer> scorer, float threshold, const SegmentationSettings& settings);

    // One buffer at ring position k (0..399); positions follow each other
    // modulo 400 until Interrupt. Raises the scorer's failure.
    StepEvents Step(const float* frame, float energy, int32_t k);
    // The audio stops following on (the device was lost, listening
    // stopped): an utterance in progress is dropped for that reason (the
    // event is returned), and the next buffers warm up again from scratch,
    // so nothing heard before is joined to or reached back into after.
    StepEvents Interrupt(DropReason reason);
    // Push-to-talk: the host ended the utterance in progress. It ends after
    // the last buffer stepped and is sent (Ended) whatever its length or
    // sound: a person decided it is complete. Nothing when none is in
    // progress.
    StepEvents EndNow();
    bool InSpeech() const { return utterance.has_value(); }
    SegmenterView LastStep() const;

private:
    // Only with the tone rules: what measures each buffer's tone.
    struct ToneMeters {
        ToneMeter share;
        StrongestFrequencies glide;
    };
    // The last step, for LastStep and push-to-talk's end.
    struct LastStepSeen {
        SegmenterView view;  // its floor is taken when asked for
        BufferIndex index = 0;
        bool scored = false;  // past the warm-up
    };

    SegmentEvent Event(SegmentKind kind, BufferIndex start, float p, float previousSmoothed, float smoothed) const;
    bool TryStart(BufferIndex i);
    SegmentEvent End(BufferIndex i, float p, float previousSmoothed, float smoothed) const;
    float FloorBefore(BufferIndex i) const;
    const float* Heard(const float* frame, BufferIndex i);
    void CountTone(BufferIndex i);
    std::optional<BufferIndex> RestartAfterQuieterTalk(BufferIndex i) const;
    void StartAgainAt(BufferIndex i, BufferIndex at);
    void StartModelAgain();

    std::unique_ptr<VadScorer> scorer;
    const float threshold;
    const SegmentationSettings settings;

    BufferTimeline timeline;
    std::optional<UtteranceUnderWay> utterance;
    ToneMeters meters;
    float heard[kBufferSamples] = {};  // the buffer as the model hears it, with the level rule
    LastStepSeen last;
    bool warmingUp = true;
    // The buffers the model heard since its state started again.
    int64_t modelHeard = 0;
};

}  // namespace kova
