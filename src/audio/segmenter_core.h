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
// Single-threaded: whoever owns it calls every operation from one thread at
// a time (the capture thread).
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/buffer_timeline.h"
#include "audio/segmentation_settings.h"
#include "audio/segmenter_timing.h"
#include "audio/strongest_frequencies.h"
#include "audio/tone_meter.h"
#include "audio/utterance_under_way.h"
#include "audio/vad_scorer.h"
#include "common/audio_format.h"

namespace kova {

enum class SegmentKind : uint8_t { Started, Ended, Dropped };

// Why an utterance whose start was found is not sent.
enum class DropReason : uint8_t {
    None,
    TooShort,         // the speech lasted the minimum speech or less
    Tone,             // one steady tone: a beep, an alarm, a ring
    QuieterThanRoom,  // never stood clear of the room's floor: others talking
    DeviceLost,       // the recording device went away mid-utterance
    Stopped,          // listening stopped mid-utterance
    Replaced,         // ended, but a newer one replaced it before recognition took it
};

struct SegmentEvent {
    SegmentKind kind = SegmentKind::Started;
    DropReason reason = DropReason::None;
    // The utterance's start buffer (ring position); its saved audio begins
    // kLeadInBuffers before it.
    int32_t startX = 0;
    // The buffer its end was decided in (not part of it); -1 for a drop
    // before any end (device lost, stopped).
    int32_t endX = -1;
    // Ended: the start before the restart rule moved it later; -1 if it did
    // not move.
    int32_t movedFrom = -1;
    // Ended: where the speaker came back after others talked below them,
    // when that ended it (the next utterance starts there); -1 otherwise.
    int32_t returnedAt = -1;
    // What the buffer of the event showed.
    float score = 0.0f;
    float previousSmoothed = 0.0f;  // the smoothed energy six buffers back
    float smoothed = 0.0f;
    // Tone: its share of the utterance's energy above the tone band, or
    // (glideHz at 0 or more) the most its strongest frequency moved from one
    // loud buffer to the next.
    double toneShare = 0.0;
    float glideHz = -1.0f;
    // QuieterThanRoom: how far its loudest stood above the floor, and the
    // least it needed.
    float peakRise = 0.0f;
    float minPeakRise = 0.0f;
};

// What one step found: nothing, a start, an end or drop, a start and an end
// in the same buffer (in that order), or an end or drop and the next start
// where the speaker came back after others talked (in that order). No
// allocation.
class StepEvents {
public:
    void Add(const SegmentEvent& e) { items[count++] = e; }
    const SegmentEvent* begin() const { return items; }
    const SegmentEvent* end() const { return items + count; }
    int Size() const { return count; }
    bool Empty() const { return count == 0; }

private:
    SegmentEvent items[2];
    int count = 0;
};

// What the segmenter saw at its last step, for traces and pictures.
struct SegmenterView {
    float smoothed = 0.0f;
    float floor = 0.0f;  // 0 without floor rules
    float score = 0.0f;  // 0 while warming up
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
    SegmentEvent Event(SegmentKind kind, BufferIndex start, float p, float previousSmoothed, float smoothed) const;
    const EndMarginRule* EndRule() const;
    bool TryStart(BufferIndex i);
    SegmentEvent End(BufferIndex i, float p, float previousSmoothed, float smoothed) const;
    float FloorBefore(BufferIndex i) const;
    const float* Heard(const float* frame, BufferIndex i);
    void CountTone(BufferIndex i);
    float LargestGlide(BufferIndex i) const;
    std::optional<BufferIndex> RestartAfterQuieterTalk(BufferIndex i) const;
    void StartAgainAt(BufferIndex i, BufferIndex at);
    void StartModelAgain();

    std::unique_ptr<VadScorer> scorer;
    const float threshold;
    const SegmentationSettings settings;

    BufferTimeline timeline;
    std::optional<UtteranceUnderWay> utterance;
    // Only with the tone rules: the meters that measure each buffer.
    ToneMeter toneMeter;
    StrongestFrequencies strongestFrequencies;
    float heard[kBufferSamples] = {};  // the buffer as the model hears it, with the level rule
    SegmenterView lastStep;  // its floor is taken when asked for
    BufferIndex lastIndex = 0;
    bool lastScored = false;  // the last step was past the warm-up
    bool warmingUp = true;
    // The buffers the model heard since its state started again.
    int64_t modelHeard = 0;
};

}  // namespace kova
