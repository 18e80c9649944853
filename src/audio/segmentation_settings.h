#pragma once
// What the speech segmenter is told: the score-and-rise rule's three values
// and the optional rules for rooms where others talk or sounds come and go.
// Each optional group exists only when its configuration key does, and a
// rule that builds on another sits inside it, so a rule can never be on
// without what it needs.
//
// Read once, by ReadSegmentationSettings, from a configuration document: the
// engine, the segmentation quality tool and its test all take the keys
// through it, with the same units, ranges and error lines. Plain values;
// any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "common/config_values.h"
#include "common/json.h"

namespace kova {

// Buffers kept before the start buffer: 500 ms of lead-in.
inline constexpr int32_t kLeadInBuffers = 10;
// The longest utterance, lead-in included: 19 s, so it fits the ring whole.
inline constexpr int32_t kMaxUtteranceBuffers = 380;
// The speech-score threshold the engine uses.
inline constexpr float kSpeechThreshold = 0.5f;
// The longest floor window: 5 s.
inline constexpr int32_t kMaxFloorBuffers = 100;
// The longest rise window: 1 s, what the warm-up refills after a restart.
inline constexpr int32_t kMaxRiseWindowBuffers = 20;
// The longest lead-in: 1 s, within the warm-up's buffers after a restart.
inline constexpr int32_t kMaxLeadInBuffers = 20;
// The buffers whose loudest sets the model's input gain: 5 s.
inline constexpr int32_t kLevelWindowBuffers = 100;
// The largest gain the model's input gets when only a target is set: 24 dB.
inline constexpr float kDefaultModelMaxGain = 16.0f;

// A start also needs the smoothed energy this far above the room's floor
// ("vad_floor_start_rise").
struct StartRiseRule {
    float rise = 0.0f;
    // An utterance whose smoothed energy never stood this far above the
    // floor taken at its start (capped as the end's is) is others talking
    // behind the speaker (their words rise and fall by less than a voice at
    // the microphone), and is not sent ("vad_floor_min_peak_rise").
    std::optional<float> minPeakRise;
};

// After short speech, the run back at the floor that ends an utterance must
// last holdBuffers, and the quiet run and the minimum silence as much longer
// than their own: the speech from its onset to where the run began was
// shorter than speechMs. The first word of a two-word phrase is short,
// and the run at a floor that the command before raised comes inside the
// pause after it; a phrase's end follows longer speech. A one-word command
// is as short, so the hold is kept to one buffer more: commands said faster
// than that join ("vad_floor_hold_silence_msec", "vad_floor_hold_speech_msec",
// both or neither).
struct EndHoldRule {
    int32_t holdBuffers = 0;
    int32_t speechMs = 0;
};

// While in speech, a buffer whose smoothed energy is back within this much
// of the floor taken at the start counts toward the silence, even when the
// score says speech: others talking ("vad_floor_end_margin").
struct EndMarginRule {
    float margin = 0.0f;
    // This many buffers in a row back within the margin while the score is
    // below the threshold end the utterance, sooner than the minimum
    // silence. A reverberant room's tail or a fast talker's short gap holds
    // the score above the silence limit too long, but the energy and the
    // score fall together between commands; a pause inside one keeps the
    // score up ("vad_floor_end_silence_msec").
    std::optional<int32_t> silenceBuffers;
    // The floor the margin and the minimum peak rise count from is at most
    // this far above the energy the start rose from. A fast talker fills the
    // floor's window with their own speech, and a floor at speech level would
    // end a long command at its first dip, or take the next command, no
    // louder than the last, for talk behind them ("vad_floor_end_cap").
    std::optional<float> floorCap;
    // When the energy came back within the margin and then rose to a peak
    // this much above the loudest of everything before, the utterance starts
    // again at that rise: others' talk started it, the speaker's command
    // joined before the score fell, and the dip between marks where the
    // command began. The latest such rise counts, and only when what follows
    // it is longer than the minimum speech ("vad_floor_restart_rise").
    std::optional<float> restartRise;
    // This many buffers in a row whose own energy (unsmoothed) is back
    // within the margin while the score is below the threshold end the
    // utterance where the run began. Between two phrases 0.35 s apart a
    // buffer's own energy is at the room's level at once, where the
    // six-buffer average needs the whole gap to fall, and the model's score
    // lags the other way: neither the minimum silence nor the silence above
    // comes before the next phrase ("vad_floor_end_quiet_msec").
    std::optional<int32_t> quietBuffers;
    // A buffer whose own energy stands this far above the floor, in the
    // ending that runs on from the speech (no quiet buffer since the last
    // speech-scored one), is heard, and never counts toward the minimum
    // silence, whatever its score: the model scores a phrase's voiceless
    // ending (a final "s", "t", a breath out) low, and the silence would
    // otherwise end the utterance inside it. After a quiet buffer a sound
    // is the next phrase's onset or the room's, and the silence stands
    // ("vad_floor_audible_rise").
    std::optional<float> audibleRise;
    // The floor that decides whether the smoothed energy is back at the
    // room's level (the margin, the end silence, the restart's dip; before
    // the cap) is the median smoothed energy of the last this many buffers
    // that were no part of an utterance: not its lead-in, its speech or its
    // tail, nor a buffer whose smoothing reaches into one. The window's
    // floor holds the command just said when the next follows within it,
    // and a pause inside the next falls back to it; the room's own buffers
    // never rise with a command. Without any such buffer yet, the window's
    // floor. The start keeps the window's floor, and so do the rules of a
    // buffer's own energy (the quiet end, the audible ending): in a short gap
    // of a reverberant or beeping room that energy holds the last command's
    // echo and the room's peaks, which the window holds too, and the room's
    // median lies below them all. The minimum peak rise keeps it as well:
    // others' talk stands no further above the window than before
    // ("vad_floor_room_window_msec").
    std::optional<int32_t> roomWindowBuffers;
    std::optional<EndHoldRule> hold;
};

// The room's floor is the median six-buffer smoothed energy (natural-log
// units) of the windowBuffers buffers before a buffer
// ("vad_floor_window_msec").
struct FloorRules {
    int32_t windowBuffers = 0;
    std::optional<StartRiseRule> start;
    std::optional<EndMarginRule> end;
};

// The model hears each buffer raised so that the loudest buffer of the last
// kLevelWindowBuffers (raw log energy) would stand at targetEnergy, by a gain
// from 1 to maxGain. A speaker across the room, 30 dB down, the model scores
// below 0.5 from start to end; raised, it hears them clearly. A near speaker
// sets the level and is heard as recorded. Energy, floor and tone are
// measured on the buffer as recorded ("vad_model_target_energy",
// "vad_model_max_gain").
struct ModelLevelRule {
    float targetEnergy = 0.0f;
    float maxGain = kDefaultModelMaxGain;
};

// An utterance is parted where the speaker comes back after others talked
// alone: a run of at least valleyBuffers buffers whose own energy stays more
// than depth below the utterance's loudest smoothed energy, followed within
// kReturnWithinBuffers by the smoothed energy back within rise of that
// loudest. Others talking between two commands keep the score up and the
// energy above the room's floor, so no silence ends the first; but they stay
// below the speaker at the microphone for longer than the speaker pauses
// inside a phrase. The first utterance ends where the run began, the next
// starts where the speaker's level came back ("vad_return_valley_msec",
// "vad_return_depth", "vad_return_rise", all three or none).
struct SpeakerReturnRule {
    int32_t valleyBuffers = 0;
    float depth = 0.0f;
    float rise = 0.0f;
};
// How soon after the valley the smoothed energy must be back: its six-buffer
// average takes that long to climb to a voice's level.
inline constexpr int32_t kReturnWithinBuffers = 8;

struct SpeechRules {
    // The minimum speech counts from the speech's onset: the first of the
    // speech-scored buffers that run up to the start buffer (at most the
    // lead-in's ten). A start needs four buffers' average, so a short word
    // ("stop") is found near its end and would otherwise be dropped as too
    // short although the lead-in holds all of it
    // ("vad_min_speech_from_onset").
    bool fromOnset = false;
    // An utterance whose buffers, from the four that started it to its end,
    // carry more than this share of their energy as one steady tone is a
    // sound (an alarm's beep, a phone's ring) the model took for speech, and
    // is not sent. All its buffers count: the model is sure of a ring only
    // at its onset ("vad_max_tone_share").
    std::optional<float> maxToneShare;
    // An utterance whose strongest frequency, over its louder half, never
    // moved more than this many hertz from one buffer to the next (matched
    // to the nearest of the three strongest of the buffer before) holds a
    // pitch no voice holds: a ring, a dial tone. It is not sent, in whatever
    // band the tone lies ("vad_max_tone_glide_hz").
    std::optional<float> maxToneGlideHz;
    // The energy rise a start needs counts from the lowest smoothed energy of
    // this many buffers before, not from the one six buffers before: a far
    // speaker's voice reaches the microphone before the model is sure of it
    // ("vad_energy_rise_window_msec").
    std::optional<int32_t> riseWindowBuffers;
    // The lead-in reaches back to the quietest buffer (raw log energy) of
    // this many before the start buffer, when the fixed lead-in's first
    // buffer already stood the energy threshold above it: a command that
    // begins as the room's echo of the one before dies away is found only
    // when the score has climbed, past half a second into it
    // ("vad_lead_in_msec").
    std::optional<int32_t> leadInBuffers;
    std::optional<ModelLevelRule> modelLevel;
    std::optional<SpeakerReturnRule> speakerReturn;
};

struct SegmentationSettings {
    // "vad_energy_th": the rise of the smoothed energy a start needs.
    float energyThreshold = 0.0f;
    // "vad_min_silence_duration_msec", "vad_min_speech_duration_msec".
    int32_t minSilenceMs = 0;
    int32_t minSpeechMs = 0;
    std::optional<FloorRules> floor;
    SpeechRules speech;
};

// The segmentation keys of config; file names the document in the error
// lines and notes every key read. Raises ConfigValueError naming the file and the key for a value of
// the wrong type, out of range, or a rule whose prerequisite key is absent.
// A required key that is absent reads as null and raises the same type error
// (config is taken by reference: a lookup of an absent key adds it as null,
// as every lookup of the configuration does).
SegmentationSettings ReadSegmentationSettings(Json& config, const ConfigSource& file);

// The floor's end rules, or nullptr when they are off.
const EndMarginRule* EndMarginRuleOf(const SegmentationSettings& s);

// The gain the model's input gets when the loudest buffer of the level
// window has the given raw log energy (1 with the rule off).
float ModelInputGain(float loudestEnergy, const std::optional<ModelLevelRule>& rule);

}  // namespace kova
