#pragma once
// The segmentation core as it stood before its restructuring, kept word for
// word (only its namespace differs) so the equivalence test and the fuzz
// target can step it beside the current core and stop at the first event
// the two tell apart. Test code only: nothing in the library links it.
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

#include "audio/segmentation_settings.h"
#include "audio/strongest_frequencies.h"
#include "audio/tone_meter.h"
#include "audio/vad_scorer.h"
#include "common/audio_format.h"

namespace kova::legacy {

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
    bool InSpeech() const { return inSpeech; }
    SegmenterView LastStep() const;

private:
    SegmentEvent Event(SegmentKind kind, int32_t startPosition, float p, float previousSmoothed, float smoothed) const;
    const EndMarginRule* EndRule() const;
    bool TryStart(int32_t k);
    void Begin(int32_t k, int32_t at);
    std::optional<uint32_t> SpeechEndAt(int32_t k, float p, float energy, bool backAtFloor);
    SegmentEvent End(int32_t k, float p, float previousSmoothed, float smoothed);
    float FloorBefore(int32_t k) const;
    uint32_t OnsetBuffersBefore(int32_t k) const;
    float RiseBase(int32_t k) const;
    int32_t ExtraLeadIn(int32_t k) const;
    const float* Heard(const float* frame, int32_t k);
    void CountTone(int32_t k);
    float LargestGlide(int32_t k) const;
    int32_t RestartAfterQuieterTalk(int32_t k) const;
    bool SpeakerReturned(int32_t k, float energy, float smoothed);
    void StartAgainAt(int32_t k, int32_t at);
    void StartModelAgain();

    std::unique_ptr<VadScorer> scorer;
    const float threshold;
    const float energyThreshold;
    const uint32_t minSilenceSamples;
    const uint32_t minSpeechSamples;
    const SegmentationSettings settings;

    float energyRing[kRingBuffers] = {};
    float smoothedRing[kRingBuffers] = {};
    float scoreRing[kRingBuffers] = {};
    // Only with the tone rule: each buffer's tone, and the sums over the
    // utterance in progress, from the four buffers that started it.
    ToneMeter toneMeter;
    ToneEnergy toneRing[kRingBuffers] = {};
    double utteranceTone = 0.0;
    double utteranceTotal = 0.0;
    // Only with the glide rule: each buffer's strongest frequencies.
    StrongestFrequencies strongestFrequencies;
    BufferFrequencies peaksRing[kRingBuffers] = {};
    float heard[kBufferSamples] = {};  // the buffer as the model hears it, with the level rule
    SegmenterView lastStep;  // its floor is taken when asked for
    int32_t lastK = 0;
    bool lastScored = false;  // the last step was past the warm-up
    float utteranceFloor = 0.0f;  // the floor at its start, capped: its end margin and peak count from it
    float utterancePeak = 0.0f;   // its loudest smoothed energy since the start buffer
    int32_t startX = 0;           // its start, the lead-in rule applied
    int32_t startK = 0;           // the buffer that started it
    uint32_t startSample = 0;     // the sample count at the start buffer's beginning
    int32_t floorRun = 0;  // buffers in a row back at the floor, scored below the threshold
    int32_t quietRun = 0;  // the same, by each buffer's own energy
    bool endingRunsOn = true;  // no quiet buffer since the last one scored as speech
    // Only with the return rule: the run of buffers far below the
    // utterance's loudest under way, and the last such run long enough
    // (its first buffer, -1 for none, and the buffer after it), waiting for
    // the speaker to come back.
    int32_t valleyFirst = 0, valleyRun = 0;
    int32_t returnValley = -1, returnAt = 0;
    bool warmingUp = true;
    int32_t buffersFed = 0;  // since the first buffer or the last interruption, at most the ring's
    bool inSpeech = false;
    // Sample counts wrap modulo 2^32, like the differences taken of them.
    uint32_t speechStart = 0;
    uint32_t speechEnd = 0;
    uint32_t silenceStart = 0;
    uint32_t sampleCount = 0;
};

}  // namespace kova::legacy
