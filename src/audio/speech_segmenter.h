#pragma once
// Decides, buffer by buffer, where an utterance starts and ends.
//
// The capture thread calls Step once per 50 ms buffer with its samples and
// energy. A start needs the average score of the last four buffers at the
// threshold and the six-buffer smoothed energy risen by more than the energy
// threshold; an end needs the score low for the minimum silence, and counts
// only when the speech lasted longer than the minimum speech. Results are
// published in state (read by the recognition worker when the segmenter
// wakes it), startX and endX; each position is stored before the state
// that announces it.
//
// The worker takes each finished utterance and finishes it after processing
// (TakeUtterance, FinishUtterance); Step, Reset and FinishUtterance exclude
// each other. An utterance in progress that reaches kMaxUtteranceBuffers
// (its ten leading buffers included) is ended there, so a saved utterance
// never wraps onto itself in the 400-buffer ring.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/audio_format.h"
#include "audio/frame_sink.h"
#include "audio/tone_meter.h"
#include "audio/vad_scorer.h"
#include "common/messages.h"
#include "platform/event.h"

namespace kova {

enum SegmenterState : int32_t { Idle = 0, SpeechStarted = 1, UtteranceEnded = 2 };

// Buffers kept before the start buffer: 500 ms of lead-in. With the
// lead-in rule (SpeechRules::leadInBuffers) the published startX lies up to
// kMaxLeadInBuffers - kLeadInBuffers before the buffer that started it, so
// the saved utterance, which begins kLeadInBuffers before startX, reaches
// back to where the speech began.
inline constexpr int32_t kLeadInBuffers = 10;
// The longest utterance, lead-in included: 19 s, so it fits the ring whole.
inline constexpr int32_t kMaxUtteranceBuffers = 380;
// The speech-score threshold the engine uses.
inline constexpr float kSpeechThreshold = 0.5f;

// Rules beyond the score and the energy rise, for rooms where others talk
// or noise comes and goes. The room's floor is the median six-buffer
// smoothed energy (natural-log units) of the floorBuffers buffers before a
// buffer. With floorBuffers 0 (the default) both rules are off and
// segmentation is the score-and-rise rule alone.
struct FloorRules {
    int32_t floorBuffers = 0;  // 1..kMaxFloorBuffers to use the rules below
    // A start also needs the smoothed energy this far above the floor
    // (negative: no such need).
    float startRise = -1.0f;
    // While in speech, a buffer whose smoothed energy is back within this
    // much of the floor taken at the start counts toward the silence, even
    // when the score says speech (others talking); negative: no such rule.
    float endMargin = -1.0f;
    // With the end margin: this many buffers in a row back within it while
    // the score is below the threshold end the utterance, sooner than the
    // minimum silence. A reverberant room's tail or a fast talker's short
    // gap holds the score above the silence limit too long for the minimum
    // silence, but the energy and the score fall together between commands;
    // a pause inside one keeps the score up. 0: no such rule.
    int32_t endSilenceBuffers = 0;
    // With the start rise: an utterance whose smoothed energy never stood
    // this far above the floor taken at its start is others talking behind
    // the speaker (their words rise and fall by less than a voice at the
    // microphone), and is not sent; negative: no such rule.
    float minPeakRise = -1.0f;
    // With the end margin: the floor it counts from is at most this far
    // above the energy the start rose from. A fast talker fills the floor's
    // window with their own speech, and a floor at speech level would end
    // a long command at its first dip; between their commands the energy
    // still falls to the room's. Negative: the floor as it is.
    float endFloorCap = -1.0f;
    // With the end margin: when the energy came back within it (for at
    // least one buffer) and then rose to a peak this much above the loudest
    // of everything before, the utterance starts again at that rise. Others
    // talking behind the speaker can start an utterance that the speaker's
    // command then joins before the score ever falls; the command stands
    // far above their talk, the dip between them marks where it began. The
    // latest such rise counts, and only when what follows it is longer
    // than the minimum speech. Negative: no such rule.
    float restartRise = -1.0f;
};
// The longest floor window: 5 s.
inline constexpr int32_t kMaxFloorBuffers = 100;

// The largest gain the model's input gets when only a target is set: 24 dB.
inline constexpr float kDefaultModelMaxGain = 16.0f;

// Rules on what counts as speech once an utterance has ended, and on what
// the model hears.
struct SpeechRules {
    // The minimum speech counts from the speech's onset: the first of the
    // speech-scored buffers that run up to the start buffer (at most the
    // lead-in's ten). A start needs four buffers' average, so a short word
    // ("stop") is found near its end and would otherwise be dropped as too
    // short although the lead-in holds all of it.
    bool fromOnset = false;
    // An utterance whose buffers, from the four that started it to its end,
    // carry more than this share of their energy as one steady tone above
    // kToneBandHz is a sound (an alarm's beep, a phone's ring) the model
    // took for speech, and is not sent; the line saying so gives the share.
    // All its buffers count, not only those scored as speech: the model is
    // sure of a ring only at its onset. Negative: no such rule.
    float maxToneShare = -1.0f;
    // The energy rise a start needs counts from the lowest smoothed energy
    // of this many buffers before (at most kMaxRiseWindowBuffers), not from
    // the one six buffers before: a far speaker's voice can reach the
    // microphone before the model is sure of it, and by the time the score
    // says speech the rise lies further back. 0: six buffers before.
    int32_t riseWindowBuffers = 0;
    // The lead-in reaches back to the quietest buffer (raw log energy) of
    // this many before the start buffer (at most kMaxLeadInBuffers), when
    // the fixed lead-in's first buffer already stood the energy threshold
    // above it. A command that begins as the room's echo of the one before
    // dies away is found only when the score has climbed, past half a
    // second into it; the dip between the two marks where it began. The
    // raw energy, not the smoothed: the six-buffer average lags, and its
    // lowest point after a short word lies where that word begins. 0 or
    // kLeadInBuffers: the fixed lead-in.
    int32_t leadInBuffers = 0;
    // The model hears each buffer raised so that the loudest buffer of the
    // last kLevelWindowBuffers (raw log energy, as energy is passed to Step)
    // would stand at modelTargetEnergy, by a gain from 1 to modelMaxGain.
    // The model's score depends on the level it hears: a speaker across the
    // room, 30 dB down, it scores below 0.5 from start to end, raised it
    // hears clearly. A near speaker sets the level and is heard as
    // recorded. Energy, floor and tone are measured on the buffer as
    // recorded. Negative target: the model hears the buffer as recorded.
    float modelTargetEnergy = -1.0f;
    float modelMaxGain = kDefaultModelMaxGain;
};
// The longest rise window: 1 s, what the warm-up refills after a reset.
inline constexpr int32_t kMaxRiseWindowBuffers = 20;
// The longest lead-in: 1 s, within the warm-up's buffers after a reset.
inline constexpr int32_t kMaxLeadInBuffers = 20;
// The buffers whose loudest sets the model's input gain: 5 s.
inline constexpr int32_t kLevelWindowBuffers = 100;

// The gain the model's input gets when the loudest buffer of the level
// window has the given raw log energy (1 with the rule off).
float ModelInputGain(float loudestEnergy, const SpeechRules& rules);

// What the segmenter saw at its last step, for traces and pictures.
struct SegmenterView {
    float smoothed = 0.0f;
    float floor = 0.0f;  // 0 without floor rules
    float score = 0.0f;  // 0 while warming up
};

// The ring positions of one finished utterance.
struct UtteranceSpan {
    int32_t startX;
    int32_t endX;
};

class SpeechSegmenter : public FrameSink {
public:
    SpeechSegmenter(std::unique_ptr<VadScorer> scorer, const Messages& out, float threshold, float energyThreshold,
                    int minSilenceMs, int minSpeechMs, FloorRules floorRules = {}, SpeechRules speechRules = {});

    // One buffer at ring position k (0..399). Raises the scorer's failure.
    void Step(const float* frame, float energy, int32_t k) override;
    // Drops an utterance in progress (with a line saying so; a finished one
    // waiting for the worker is kept) and starts clean: model state and
    // warm-up, since the ring positions start again at 0.
    void DeviceInterrupted() override;
    void Reset();

    // The worker takes the finished utterance before processing it, and
    // finishes it afterwards. Finishing resets the segmenter, unless speech
    // was found while the utterance was being processed: that speech is
    // kept, to be processed next, instead of being thrown away. A finished
    // utterance replaced before the worker took it is reported as lost.
    UtteranceSpan TakeUtterance();
    void FinishUtterance();

    SegmenterState State() const { return static_cast<SegmenterState>(state.load()); }
    // How many starts there have been: raised before the state announces a
    // start, so a reader that reads the state first and this after tells a
    // new utterance from the one it saw start.
    uint32_t StartCount() const { return startCount.load(); }
    int32_t StartX() const { return startX.load(); }
    int32_t EndX() const { return endX.load(); }
    // Capture thread only (or after it stopped).
    SegmenterView LastStep() const;
    // Set after every start, every end and every drop of an utterance
    // whose start was announced (too short, device lost); set once before
    // the first step.
    void SetWake(platform::Event* event) { wake = event; }

private:
    void End(int32_t k, float p, float previousSmoothed, float smoothed);
    void Announce(const char* format, int32_t k, float p, float previousSmoothed, float smoothed);
    void ResetLocked();
    float FloorBefore(int32_t k) const;
    uint32_t OnsetBuffersBefore(int32_t k) const;
    float RiseBase(int32_t k) const;
    int32_t ExtraLeadIn(int32_t k) const;
    const float* Heard(const float* frame, int32_t k);
    void CountTone(int32_t k);
    bool SoundsLikeABeep(int32_t k);
    bool StoodTooLittleAboveTheFloor(int32_t k);
    void StartAgainAfterQuieterTalk(int32_t k);

    std::unique_ptr<VadScorer> scorer;
    const Messages& out;
    std::mutex stepMutex;  // Step (capture thread) vs Reset and FinishUtterance (worker)

    std::atomic<int32_t> state{Idle};
    std::atomic<int32_t> startX{0};
    std::atomic<int32_t> endX{0};
    std::atomic<uint32_t> startCount{0};

    const float threshold;
    const float energyThreshold;
    const uint32_t minSilenceSamples;
    const uint32_t minSpeechSamples;
    const FloorRules floorRules;
    const SpeechRules speechRules;
    platform::Event* wake = nullptr;

    float energyRing[kRingBuffers] = {};
    float smoothedRing[kRingBuffers] = {};
    float scoreRing[kRingBuffers] = {};
    // Only with maxToneShare: each buffer's tone, and the sums over the
    // utterance in progress, from the four buffers that started it.
    ToneMeter toneMeter;
    ToneEnergy toneRing[kRingBuffers] = {};
    double utteranceTone = 0.0;
    double utteranceTotal = 0.0;
    float heard[kBufferSamples] = {};  // the buffer as the model hears it, with the level rule
    SegmenterView lastStep;  // its floor is taken when asked for
    int32_t lastK = 0;
    bool lastScored = false;  // the last step was past the warm-up
    float utteranceFloor = 0.0f;  // the floor when the utterance started
    float endFloor = 0.0f;        // the floor its end margin counts from
    float utterancePeak = 0.0f;   // its loudest smoothed energy since the start buffer
    int32_t startK = 0;           // the buffer that started it
    uint32_t startSample = 0;     // the sample count at the start buffer's beginning
    int32_t floorRun = 0;  // buffers in a row back at the floor, scored below the threshold
    bool warmingUp = true;
    int32_t buffersFed = 0;  // since listening began or the device came back, at most the ring's
    bool taken = false;  // the worker took the finished utterance
    bool inSpeech = false;
    // Sample counts wrap modulo 2^32, like the differences taken of them.
    uint32_t speechStart = 0;
    uint32_t speechEnd = 0;
    uint32_t silenceStart = 0;
    uint32_t sampleCount = 0;
    char messageText[500] = {};
};

}  // namespace kova
