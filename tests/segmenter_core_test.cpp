// The segmentation core with scripted scores: every start and end rule and
// the reason of every drop, the warm-up, wrapping positions, the 380-buffer
// cut and what an interruption leaves behind.
#include "audio/segmenter_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kova {
namespace {

// Returns whatever score the test put in next; counts calls and resets.
class ScriptedScorer : public VadScorer {
public:
    float Predict(const float* frame) override {
        ++predictions;
        heardPeak = 0.0f;
        for (std::size_t i = 0; i < kBufferSamples; ++i) heardPeak = std::max(heardPeak, std::fabs(frame[i]));
        return next;
    }
    void ResetState() override { ++resets; }
    float next = 0.0f;
    float heardPeak = 0.0f;  // the largest sample of the last buffer scored
    int predictions = 0;
    int resets = 0;
};

// Where the utterance stands after the events so far, as a worker would see
// it: an end stays until the next start.
enum Seen { Idle, SpeechStarted, UtteranceEnded };

struct Segmenter : ::testing::Test {
    // Silence 300 ms, speech 250 ms, energy threshold 1, as in the usual
    // configuration.
    void Make(int minSilenceMs = 300, int minSpeechMs = 250, float energyThreshold = 1.0f,
              SpeechRules speechRules = {}, std::optional<FloorRules> floorRules = std::nullopt) {
        auto owned = std::make_unique<ScriptedScorer>();
        scorer = owned.get();
        SegmentationSettings settings;
        settings.energyThreshold = energyThreshold;
        settings.minSilenceMs = minSilenceMs;
        settings.minSpeechMs = minSpeechMs;
        settings.floor = floorRules;
        settings.speech = speechRules;
        core = std::make_unique<SegmenterCore>(std::move(owned), kSpeechThreshold, settings);
        events.clear();
        state = Idle;
        startX = 0;
        endX = -1;
        drop = DropReason::None;
    }
    void Note(const StepEvents& stepEvents) {
        for (const SegmentEvent& e : stepEvents) {
            events.push_back(e);
            if (e.kind == SegmentKind::Started) {
                state = SpeechStarted;
                startX = e.startX;
                drop = DropReason::None;
            } else if (e.kind == SegmentKind::Ended) {
                state = UtteranceEnded;
                startX = e.startX;
                endX = e.endX;
            } else {
                state = Idle;
                startX = 0;
                endX = -1;
                drop = e.reason;
            }
        }
    }
    // One buffer at position k with the given score and energy.
    void Feed(int32_t k, float score, float energy = 1.0f) {
        scorer->next = score;
        Note(core->Step(frame, energy, k));
    }
    // Positions from..to (wrapping) with one score and energy.
    void FeedRange(int32_t from, int32_t to, float score, float energy = 1.0f) {
        for (int32_t k = from;; k = (k + 1) % 400) {
            Feed(k, score, energy);
            if (k == to) break;
        }
    }
    // A command holding a sound (its sample n at absolute sample n): quiet
    // up to 95, the sound in buffers 96..119 with the score each is given,
    // at energy 1 before the start buffer (100) and 20 from it, then low
    // scores to 126; the frame is silent again after.
    void SoundedCommand(const std::function<float(int64_t)>& sound, const std::function<float(int32_t)>& score) {
        Quiet(95);
        for (int32_t k = 96; k <= 119; ++k) {
            for (std::size_t i = 0; i < kBufferSamples; ++i) {
                frame[i] = sound(static_cast<int64_t>(k) * static_cast<int64_t>(kBufferSamples) + static_cast<int64_t>(i));
            }
            Feed(k, score(k), k < 100 ? 1.0f : 20.0f);
        }
        std::fill(std::begin(frame), std::end(frame), 0.0f);
        FeedRange(120, 126, 0.1f);
    }
    // Warm-up (0..21) and quiet buffers up to position last.
    void Quiet(int32_t last) { FeedRange(0, last, 0.0f); }
    // Quiet up to 95, the speech's onset scored from 96, and a command at
    // energy 20 from the start buffer (100) to 119.
    void Command() {
        Quiet(95);
        FeedRange(96, 99, 0.9f);
        FeedRange(100, 119, 0.9f, 20.0f);
    }
    // The last event of a kind, if any.
    std::optional<SegmentEvent> Last(SegmentKind kind) const {
        for (auto e = events.rbegin(); e != events.rend(); ++e) {
            if (e->kind == kind) return *e;
        }
        return std::nullopt;
    }
    Seen State() const { return state; }

    float frame[kBufferSamples] = {};
    ScriptedScorer* scorer = nullptr;
    std::unique_ptr<SegmenterCore> core;
    std::vector<SegmentEvent> events;
    Seen state = Idle;
    int32_t startX = 0;
    int32_t endX = -1;
    DropReason drop = DropReason::None;
};

StartRiseRule Rise(float rise) {
    StartRiseRule r;
    r.rise = rise;
    return r;
}

EndMarginRule Margin(float margin) {
    EndMarginRule r;
    r.margin = margin;
    return r;
}

// A floor window of ten buffers with the given rules.
FloorRules Floor(std::optional<StartRiseRule> start, std::optional<EndMarginRule> end, int32_t window = 10) {
    FloorRules f;
    f.windowBuffers = window;
    f.start = start;
    f.end = end;
    return f;
}

TEST_F(Segmenter, WorkedExampleStartsAt100AndEndsAt126) {
    Make();
    Quiet(95);
    FeedRange(96, 99, 0.9f);         // speech scores, but no energy rise yet
    EXPECT_EQ(State(), Idle);
    Feed(100, 0.9f, 20.0f);          // the onset
    ASSERT_EQ(State(), SpeechStarted);
    const SegmentEvent start = *Last(SegmentKind::Started);
    EXPECT_EQ(start.startX, 100);
    EXPECT_FLOAT_EQ(start.score, 0.9f);
    EXPECT_FLOAT_EQ(start.previousSmoothed, 1.0f);
    EXPECT_NEAR(start.smoothed, 4.167f, 1e-3f);
    FeedRange(101, 119, 0.9f, 20.0f);
    FeedRange(120, 125, 0.1f);
    EXPECT_EQ(State(), SpeechStarted) << "five buffers of silence are not enough";
    Feed(126, 0.1f);
    ASSERT_EQ(State(), UtteranceEnded);
    const SegmentEvent end = *Last(SegmentKind::Ended);
    EXPECT_EQ(end.startX, 100);
    EXPECT_EQ(end.endX, 126);
    EXPECT_EQ(end.movedFrom, -1);
    EXPECT_NEAR(end.previousSmoothed, 16.833f, 1e-3f);
    EXPECT_FLOAT_EQ(end.smoothed, 1.0f);
}

TEST_F(Segmenter, WarmUpLeavesPositions0To21Unscored) {
    Make();
    Quiet(21);
    EXPECT_EQ(scorer->predictions, 0);
    Feed(22, 0.0f);
    EXPECT_EQ(scorer->predictions, 1);
    // A later capture starts again at position 0 and scores it at once.
    Feed(0, 0.0f);
    EXPECT_EQ(scorer->predictions, 2);
}

TEST_F(Segmenter, AStartNeedsBothScoreAndEnergyRise) {
    const struct {
        const char* name;
        float score;
        float onsetEnergy;
        float energyThreshold;
        bool starts;
    } rows[] = {
        {"loud onset, low score", 0.49f, 50.0f, 1.0f, false},
        {"speech score, no rise", 0.9f, 1.0f, 1.0f, false},
        {"rise equal to the threshold", 0.9f, 7.0f, 1.0f, false},  // smoothed 2.0 = 1.0 + 1.0
        {"flat energy, threshold 0", 0.9f, 1.0f, 0.0f, false},
        {"both", 0.9f, 8.0f, 1.0f, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Make(300, 250, row.energyThreshold);
        Quiet(95);
        FeedRange(96, 99, row.score);
        Feed(100, row.score, row.onsetEnergy);
        EXPECT_EQ(State() == SpeechStarted, row.starts);
    }
}

TEST_F(Segmenter, SilenceLimitIsTakenInDoublePrecision) {
    const float justBelow = 0.35f;  // 0.3499999940...
    const float justAbove = std::nextafter(0.35f, 1.0f);
    for (const auto& [score, ends] : {std::pair{justBelow, true}, std::pair{justAbove, false}}) {
        SCOPED_TRACE(score);
        Make(0, 250);
        Quiet(95);
        FeedRange(96, 99, 0.9f);
        FeedRange(100, 110, 0.9f, 20.0f);
        Feed(111, score);
        EXPECT_EQ(State() == UtteranceEnded, ends);
        if (ends) {
            EXPECT_EQ(endX, 111) << "minimum silence 0: the first low buffer ends it";
        }
    }
}

TEST_F(Segmenter, SpeechMustBeLongerThanTheMinimum) {
    // Speech from the first sample of the start buffer (position 100) to
    // the end of the first silent one (104): 4000 samples = 250 ms exactly.
    for (const auto& [minSpeechMs, ends] : {std::pair{250, false}, std::pair{249, true}}) {
        SCOPED_TRACE(minSpeechMs);
        Make(0, minSpeechMs);
        Quiet(95);
        FeedRange(96, 99, 0.9f);
        FeedRange(100, 103, 0.9f, 20.0f);
        Feed(104, 0.1f);
        if (ends) {
            EXPECT_EQ(State(), UtteranceEnded);
        } else {
            EXPECT_EQ(State(), Idle);
            EXPECT_EQ(drop, DropReason::TooShort);
            EXPECT_EQ(events.back().endX, 104);
        }
    }
}

// A short word is scored as speech before the four-buffer average and the
// energy rise let it start; counted from its onset it is long enough.
TEST_F(Segmenter, TheMinimumSpeechCanCountFromTheOnset) {
    const struct {
        const char* name;
        bool fromOnset;
        float scoreBefore;  // buffers 96..99, before the start buffer
        bool kept;
    } rows[] = {
        {"counted from the start buffer", false, 0.9f, false},
        {"counted from the onset", true, 0.9f, true},
        {"no speech before the start buffer", true, 0.2f, false},
        {"onset scores between the limits", true, 0.4f, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechRules rules;
        rules.fromOnset = row.fromOnset;
        Make(300, 250, 1.0f, rules);
        Quiet(95);
        FeedRange(96, 99, row.scoreBefore);
        Feed(100, 2.0f, 20.0f);  // an average at the threshold even after low scores
        FeedRange(101, 101, 0.9f, 20.0f);
        FeedRange(102, 108, 0.1f);  // ended at 108: 3 buffers (150 ms) of speech from the start buffer
        EXPECT_EQ(State(), row.kept ? UtteranceEnded : Idle);
        if (row.kept) {
            EXPECT_EQ(startX, 100) << "the utterance's positions stay those of the start";
        }
    }
}

// Energy back at the room's floor (1.0) from buffer 125 on, after speech at
// 20: with the end margin that counts toward the 300 ms silence (an end at
// 131); three buffers in a row there with the score below the threshold end
// it at 127, but not while the model still hears speech.
TEST_F(Segmenter, BackAtTheFloorWithALowScoreEndsSooner) {
    const struct {
        const char* name;
        int32_t endSilenceBuffers;
        float gapScore;
        int32_t endsAt;
    } rows[] = {
        {"rule off", 0, 0.4f, 131},  // 0: no end-silence rule
        {"a low score at the floor", 3, 0.4f, 127},
        {"the model still hears speech", 3, 0.9f, 131},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EndMarginRule end = Margin(0.7f);
        if (row.endSilenceBuffers > 0) end.silenceBuffers = row.endSilenceBuffers;
        Make(300, 250, 1.0f, {}, Floor(Rise(0.5f), end));
        Command();
        ASSERT_EQ(startX, 100);
        for (int32_t k = 120; k <= 140 && State() != UtteranceEnded; ++k) Feed(k, row.gapScore, 1.0f);
        EXPECT_EQ(State(), UtteranceEnded);
        EXPECT_EQ(endX, row.endsAt);
    }
}

// The hold after short speech: a first word of 0.3 s (buffers 100 to 105) is
// followed by a pause at the floor, whose run begins once the smoothed
// energy has fallen, 550 ms after the word began; with the hold, the end
// silence needs four buffers there, not three, so the end comes one buffer
// later. A command of a second (to 119) runs past the hold's 700 ms and ends
// as it would without it.
TEST_F(Segmenter, ShortSpeechHoldsTheEndLonger) {
    const struct {
        const char* name;
        bool hold;
        int32_t lastSpeech;
        int32_t endsAt;
    } rows[] = {
        {"rule off, short speech", false, 105, 113},
        {"short speech, held", true, 105, 114},
        {"rule off, long speech", false, 119, 127},
        {"long speech, not held", true, 119, 127},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EndMarginRule end = Margin(0.7f);
        end.silenceBuffers = 3;
        if (row.hold) end.hold = EndHoldRule{4, 700};
        Make(300, 250, 1.0f, {}, Floor(Rise(0.5f), end));
        Quiet(95);
        FeedRange(96, 99, 0.9f);
        FeedRange(100, row.lastSpeech, 0.9f, 20.0f);
        ASSERT_EQ(startX, 100);
        for (int32_t k = row.lastSpeech + 1; k <= 150 && State() != UtteranceEnded; ++k) Feed(k, 0.4f, 1.0f);
        EXPECT_EQ(State(), UtteranceEnded);
        EXPECT_EQ(endX, row.endsAt);
    }
}

// A buffer's own energy falls back to the floor at once where the smoothed
// energy takes six buffers: phrases 0.3 s apart are parted in the gap
// itself, while a shorter dip (a breath inside a phrase) and a gap where the
// model still hears speech keep the utterance whole. The gap's score (0.4)
// is too high for the minimum silence, so only the floor rules can end it.
TEST_F(Segmenter, AGapAtTheFloorByEachBuffersOwnEnergyPartsPhrases) {
    const struct {
        const char* name;
        int32_t gapBuffers;
        float gapScore;
        int32_t endsAt;  // 0: still in speech after the next phrase's start
    } rows[] = {
        {"300 ms at the floor", 6, 0.4f, 125},
        {"250 ms at the floor: a breath", 5, 0.4f, 0},
        {"the model still hears speech", 6, 0.9f, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EndMarginRule end = Margin(0.7f);
        end.silenceBuffers = 3;
        end.quietBuffers = 6;
        Make(300, 250, 1.0f, {}, Floor(Rise(0.5f), end));
        Command();
        ASSERT_EQ(startX, 100);
        const int32_t next = 120 + row.gapBuffers;
        FeedRange(120, next - 1, row.gapScore, 1.0f);
        FeedRange(next, next + 5, 0.9f, 20.0f);
        const std::optional<SegmentEvent> ended = Last(SegmentKind::Ended);
        if (row.endsAt == 0) {
            EXPECT_FALSE(ended) << "ended at " << ended->endX;
        } else {
            ASSERT_TRUE(ended);
            EXPECT_EQ(ended->endX, row.endsAt);
        }
    }
}

// A command's voiceless ending (four buffers at energy 5 over a floor of 1,
// scored 0.1) is heard: with the audible rise the 300 ms silence counts from
// the first quiet buffer after it, so the utterance keeps its ending. A
// sound after quiet buffers (the next phrase's onset) does not hold off the
// silence already under way.
TEST_F(Segmenter, AnAudibleEndingIsNotSilence) {
    const struct {
        const char* name;
        std::optional<float> audibleRise;
        std::vector<float> gap;  // energies from buffer 120 on, then 1.0
        int32_t endsAt;
    } rows[] = {
        {"rule off: the silence counts from the ending's first buffer", std::nullopt, {5, 5, 5, 5}, 126},
        {"the ending stands 4 above the floor", 2.75f, {5, 5, 5, 5}, 130},
        {"an ending less than the rise above the floor", 5.0f, {5, 5, 5, 5}, 126},
        {"a sound after a quiet stretch", 2.5f, {1, 1, 1, 1, 1, 5, 5}, 126},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EndMarginRule end = Margin(0.7f);
        end.audibleRise = row.audibleRise;
        Make(300, 250, 1.0f, {}, Floor(Rise(0.5f), end));
        Command();
        ASSERT_EQ(startX, 100);
        for (int32_t k = 120; k <= 140 && State() != UtteranceEnded; ++k) {
            const std::size_t i = static_cast<std::size_t>(k - 120);
            Feed(k, 0.1f, i < row.gap.size() ? row.gap[i] : 1.0f);
        }
        EXPECT_EQ(State(), UtteranceEnded);
        EXPECT_EQ(endX, row.endsAt);
    }
}

// Sample n of a sum of sines at the given frequencies (hertz), each of
// amplitude a.
float Sines(std::initializer_list<double> hertz, double a, int64_t n) {
    double x = 0.0;
    for (const double f : hertz) x += a * std::sin(2.0 * 3.14159265358979 * f * static_cast<double>(n) / 16000.0);
    return static_cast<float>(x);
}

// A voice's harmonics: every multiple of f0 up to 7.9 kHz, falling 6 dB an
// octave as a voice's do.
float Harmonics(double f0, int64_t n) {
    double x = 0.0;
    for (int h = 1; h * f0 < 7900.0; ++h) {
        x += 0.3 / h * std::sin(2.0 * 3.14159265358979 * h * f0 * static_cast<double>(n) / 16000.0 + h * 0.7);
    }
    return static_cast<float>(x);
}

// The share of a second of sound that the meter takes for a steady tone
// above 2.5 kHz: a beep's is nearly all of it, a voice's or a hiss's next
// to none, even a voice whose pitch period (48 samples) is one of the
// meter's lags.
TEST(ToneMeter, TellsABeepFromAVoiceAndAHiss) {
    uint32_t seed = 12345;
    auto hiss = [&seed](int64_t) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 24);
    };
    const struct {
        const char* name;
        std::function<float(int64_t)> sound;
        double atLeast, atMost;
    } rows[] = {
        {"a 4.1 kHz beep", [](int64_t n) { return Sines({4100.0}, 0.3, n); }, 0.95, 1.0},
        {"a beep over a hum as loud", [](int64_t n) { return Sines({4000.0, 150.0}, 0.3, n); }, 0.45, 0.55},
        {"a 1 kHz tone, below the band", [](int64_t n) { return Sines({1000.0}, 0.3, n); }, 0.0, 0.01},
        {"a 120 Hz voice", [](int64_t n) { return Harmonics(120.0, n); }, 0.0, 0.02},
        {"a 333 Hz voice", [](int64_t n) { return Harmonics(16000.0 / 48.0, n); }, 0.0, 0.02},
        {"a hiss", hiss, 0.0, 0.02},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ToneMeter meter;
        double tone = 0.0, total = 0.0;
        float frame[kBufferSamples];
        for (int64_t buffer = 0; buffer < 20; ++buffer) {
            for (std::size_t i = 0; i < kBufferSamples; ++i) {
                frame[i] = row.sound(buffer * static_cast<int64_t>(kBufferSamples) + static_cast<int64_t>(i));
            }
            const ToneEnergy e = meter.Measure(frame);
            tone += e.tone;
            total += e.total;
        }
        EXPECT_GE(tone / total, row.atLeast);
        EXPECT_LE(tone / total, row.atMost);
    }
}

// An utterance the model scored as speech that is mostly a steady tone
// above 2.5 kHz is not sent, for that reason; a voice is.
TEST_F(Segmenter, ABeepTheModelTookForSpeechIsNotSent) {
    const struct {
        const char* name;
        float maxToneShare;  // negative: no tone rule
        std::function<float(int64_t)> sound;
        float laterScore;  // from buffer 104
        bool sent;
    } rows[] = {
        {"a beep without the rule", -1.0f, [](int64_t n) { return Sines({4100.0}, 0.3, n); }, 0.9f, true},
        {"a beep", 0.1f, [](int64_t n) { return Sines({4100.0}, 0.3, n); }, 0.9f, false},
        {"a voice", 0.1f, [](int64_t n) { return Harmonics(200.0, n); }, 0.9f, true},
        // The model is sure only of the ring's onset, which sounds like a
        // voice; the ring itself scores 0.4.
        {"a ring heard as speech at its onset only", 0.1f,
         [](int64_t n) {
             return n < 104 * static_cast<int64_t>(kBufferSamples) ? Harmonics(200.0, n) : Sines({4100.0}, 0.3, n);
         },
         0.4f, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechRules rules;
        if (row.maxToneShare >= 0.0f) rules.maxToneShare = row.maxToneShare;
        Make(300, 250, 1.0f, rules);
        SoundedCommand(row.sound, [&](int32_t k) { return k < 104 ? 0.9f : row.laterScore; });
        ASSERT_EQ(startX, row.sent ? 100 : 0);
        EXPECT_EQ(State(), row.sent ? UtteranceEnded : Idle);
        if (!row.sent) {
            ASSERT_EQ(drop, DropReason::Tone) << "not a too-short speech";
            const SegmentEvent& e = events.back();
            EXPECT_EQ(e.startX, 100);
            EXPECT_EQ(e.endX, 126);
            EXPECT_GT(e.toneShare, 0.1);
        }
    }
}

// A voice whose pitch glides (here 200 Hz rising and falling 30 Hz three
// times a second, as intonation moves)
// against telephone tones the model took for speech, all below 700 Hz where
// the above-2.5 kHz share sees nothing: with the glide rule the tones are
// not sent, for that reason, and the voice is.
TEST_F(Segmenter, ATelephoneToneInAnyBandIsNotSentAndAGlidingVoiceIs) {
    const auto gliding = [](int64_t n) {
        // The phase of a pitch of 200 + 30 sin(2 pi 3 t) Hz.
        const double pi = 3.14159265358979, t = static_cast<double>(n) / 16000.0;
        const double phase = 2.0 * pi * 200.0 * t - 30.0 / 3.0 * std::cos(2.0 * pi * 3.0 * t);
        double x = 0.0;
        for (int h = 1; h <= 12; ++h) x += 0.3 / h * std::sin(h * phase + h * 0.7);
        return static_cast<float>(x);
    };
    const struct {
        const char* name;
        float maxGlideHz;  // negative: no glide rule
        std::function<float(int64_t)> sound;
        bool sent;
    } rows[] = {
        {"a dial tone without the rule", -1.0f, [](int64_t n) { return Sines({350.0, 440.0}, 0.3, n); }, true},
        {"a dial tone", 5.0f, [](int64_t n) { return Sines({350.0, 440.0}, 0.3, n); }, false},
        {"a ring", 5.0f, [](int64_t n) { return Sines({440.0, 480.0}, 0.3, n); }, false},
        {"a gliding voice", 5.0f, gliding, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechRules rules;
        if (row.maxGlideHz >= 0.0f) rules.maxToneGlideHz = row.maxGlideHz;
        Make(300, 250, 1.0f, rules);
        SoundedCommand(row.sound, [](int32_t) { return 0.9f; });
        EXPECT_EQ(State(), row.sent ? UtteranceEnded : Idle);
        if (!row.sent) {
            ASSERT_EQ(drop, DropReason::ToneGlide);
            EXPECT_GE(events.back().glideHz, 0.0f);
            EXPECT_LT(events.back().glideHz, 1.0f);
        }
    }
}

// Others talking behind the speaker: an utterance whose energy never stands
// the minimum peak rise above the floor at its start (1.1 here: the rise
// began in the window) is not sent, for that reason; one that
// does is.
TEST_F(Segmenter, AnUtteranceThatNeverStandsClearOfTheFloorIsNotSent) {
    const struct {
        const char* name;
        float minPeakRise;
        float speechEnergy;
        bool sent;
    } rows[] = {
        {"rule off", -1.0f, 1.6f, true},  // negative: no minimum peak rise
        {"background talk", 0.86f, 1.6f, false},
        {"the speaker", 0.86f, 3.0f, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StartRiseRule start = Rise(0.5f);
        if (row.minPeakRise >= 0.0f) start.minPeakRise = row.minPeakRise;
        Make(300, 250, 0.5f, {}, Floor(start, std::nullopt));
        Quiet(95);
        FeedRange(96, 99, 0.9f);
        FeedRange(100, 119, 0.9f, row.speechEnergy);
        ASSERT_EQ(State(), SpeechStarted);
        FeedRange(120, 126, 0.1f);
        EXPECT_EQ(State(), row.sent ? UtteranceEnded : Idle);
        if (!row.sent) {
            ASSERT_EQ(drop, DropReason::QuieterThanRoom);
            EXPECT_NEAR(events.back().peakRise, 0.50f, 0.005f);
            EXPECT_FLOAT_EQ(events.back().minPeakRise, 0.86f);
        }
    }
}

// A far speaker's voice reaches the microphone (energy 20 from buffer 96)
// before the model is sure of it (from 106): six buffers back there is no
// rise left, the lowest energy of the last 0.75 s still shows it.
TEST_F(Segmenter, TheRiseCanCountFromTheLowestEnergyOfAWindow) {
    const struct {
        const char* name;
        int32_t riseWindowBuffers;
        int32_t startX;  // 0: no start
    } rows[] = {
        {"six buffers back", 0, 0},
        {"the lowest of 0.75 s", 15, 107},
        {"a window of 0.3 s, all after the rise", 6, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechRules rules;
        if (row.riseWindowBuffers > 0) rules.riseWindowBuffers = row.riseWindowBuffers;
        Make(300, 250, 1.0f, rules);
        Quiet(95);
        FeedRange(96, 105, 0.1f, 20.0f);
        FeedRange(106, 115, 0.9f, 20.0f);
        EXPECT_EQ(State(), row.startX != 0 ? SpeechStarted : Idle);
        EXPECT_EQ(startX, row.startX);
    }
}

// A fast talker: the floor's window is mostly their last command (energy
// 20), and this softer one (12) starts right after a short gap. Measured
// from that floor (12) the command is back at the floor from its start, and
// the minimum silence ends it as too short although the model still hears
// speech; capped 1 above the energy the start rose from (9.67), it ends
// when the speech does (score low from 120).
TEST_F(Segmenter, TheEndsFloorCanBeCappedAboveWhereTheStartRoseFrom) {
    const struct {
        const char* name;
        float endFloorCap;
        bool kept;
    } rows[] = {
        {"no cap", -1.0f, false},  // negative: no cap
        {"capped", 1.0f, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EndMarginRule end = Margin(0.7f);
        if (row.endFloorCap >= 0.0f) end.floorCap = row.endFloorCap;
        Make(300, 250, 1.0f, {}, Floor(std::nullopt, end));
        Quiet(80);
        FeedRange(81, 97, 0.1f, 20.0f);  // the last command, its end already taken
        FeedRange(98, 99, 0.1f, 1.0f);
        FeedRange(100, 119, 0.9f, 12.0f);
        for (int32_t k = 120; k <= 140 && State() != UtteranceEnded; ++k) Feed(k, 0.1f, 1.0f);
        ASSERT_TRUE(Last(SegmentKind::Started));
        EXPECT_EQ(Last(SegmentKind::Started)->startX, 108);
        if (row.kept) {
            EXPECT_EQ(State(), UtteranceEnded);
            EXPECT_EQ(endX, 126);
        } else {
            EXPECT_EQ(State(), Idle);
            EXPECT_EQ(drop, DropReason::TooShort);
        }
    }
}

// A fast talker: the last command (energy 20, sent) holds half the floor's
// window, and the next follows 0.5 s later with a breath inside it (eight
// buffers at 6, scored low, shorter than the 500 ms silence). Against the
// window's floor (7.3) the breath is back at the floor and the end silence
// parts the command there; against the room's own buffers (1: none of the
// last command, its lead-in or what its smoothing reaches) the breath stands
// far above it, and the command is sent whole. The start is the same.
TEST_F(Segmenter, TheEndsFloorCanBeTheRoomsOwnLevel) {
    const struct {
        const char* name;
        std::optional<int32_t> roomWindow;
        int sent;  // utterances sent from the second command on
    } rows[] = {
        {"the window's floor", std::nullopt, 2},
        {"the room's floor", 30, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EndMarginRule end = Margin(0.7f);
        end.silenceBuffers = 3;
        end.roomWindowBuffers = row.roomWindow;
        Make(500, 250, 1.0f, {}, Floor(std::nullopt, end, 30));
        Quiet(62);
        FeedRange(63, 66, 0.9f);
        FeedRange(67, 79, 0.9f, 20.0f);
        FeedRange(80, 94, 0.1f);
        ASSERT_EQ(State(), UtteranceEnded) << "the last command was sent";
        const std::size_t before = events.size();
        FeedRange(95, 98, 0.9f);
        FeedRange(99, 106, 0.9f, 20.0f);
        FeedRange(107, 114, 0.1f, 6.0f);
        FeedRange(115, 126, 0.9f, 20.0f);
        FeedRange(127, 150, 0.1f);
        std::vector<SegmentEvent> sent;
        std::copy_if(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(), std::back_inserter(sent),
                     [](const SegmentEvent& e) { return e.kind == SegmentKind::Ended; });
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(row.sent));
        EXPECT_EQ(sent.front().startX, 99);
        EXPECT_GT(sent.back().endX, 127) << "the command's end is sent";
    }
}

// The same fast talker, the next two phrases 0.35 s apart: the gap's own
// energy (7) holds the last phrase's echo, far above the room's level (1)
// but within the margin of the window's floor (7.3), and the model still
// hears a little speech in it (0.4: no minimum silence). A buffer's own
// energy counts from the window's floor with the room's floor on as well,
// so the quiet end parts the two; counted from the room's, nothing would.
TEST_F(Segmenter, AGapHoldingTheEchoIsQuietAgainstTheWindowsFloor) {
    for (const std::optional<int32_t> roomWindow : {std::optional<int32_t>(), std::optional<int32_t>(30)}) {
        SCOPED_TRACE(roomWindow ? "the room's floor for the end" : "the window's floor");
        EndMarginRule end = Margin(0.7f);
        end.silenceBuffers = 3;
        end.quietBuffers = 5;
        end.roomWindowBuffers = roomWindow;
        Make(500, 250, 1.0f, {}, Floor(std::nullopt, end, 30));
        Quiet(62);
        FeedRange(63, 66, 0.9f);
        FeedRange(67, 79, 0.9f, 20.0f);
        FeedRange(80, 94, 0.1f);
        ASSERT_EQ(State(), UtteranceEnded) << "the last command was sent";
        const std::size_t before = events.size();
        FeedRange(95, 98, 0.9f);
        FeedRange(99, 110, 0.9f, 20.0f);
        FeedRange(111, 117, 0.4f, 7.0f);
        FeedRange(118, 130, 0.9f, 20.0f);
        FeedRange(131, 150, 0.1f);
        const auto sent = std::count_if(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                                        [](const SegmentEvent& e) { return e.kind == SegmentKind::Ended; });
        EXPECT_EQ(sent, 2);
    }
}

// A fast talker's last command (energy 20) fills the floor's window, and the
// next one (20.7), after a short gap at the room's level (1), stands only 0.7
// above that floor: not clear enough for the peak rule (0.86), which took it
// for talk behind the speaker. Counted from the capped floor, as its end is,
// its peak stands far clear and it is sent.
TEST_F(Segmenter, ThePeakCountsFromTheCappedFloor) {
    StartRiseRule start = Rise(0.5f);
    start.minPeakRise = 0.86f;
    EndMarginRule end = Margin(0.7f);
    end.floorCap = 5.0f;
    SpeechRules speech;
    speech.riseWindowBuffers = 15;
    Make(300, 250, 1.0f, speech, Floor(start, end, 30));
    Quiet(60);
    FeedRange(61, 95, 0.1f, 20.0f);  // the last command, its end already taken
    FeedRange(96, 99, 0.1f, 1.0f);
    FeedRange(100, 119, 0.9f, 20.7f);
    ASSERT_TRUE(Last(SegmentKind::Started));
    for (int32_t k = 120; k <= 140 && State() == SpeechStarted; ++k) Feed(k, 0.1f, 1.0f);
    EXPECT_EQ(State(), UtteranceEnded);
    EXPECT_EQ(drop, DropReason::None);
}

// Others talking (energy 4) start an utterance; their words dip back to
// the room's floor (energy 1) for a moment, and the speaker's command
// follows before the score ever falls. A command far louder than all before
// it starts the utterance again where it rose (121, the event saying from where);
// a second phrase no louder, a louder part shorter than the minimum speech,
// or a command the talk runs straight into (no dip), does not.
TEST_F(Segmenter, AnUtteranceStartsAgainWhereAFarLouderCommandRoseFromTheFloor) {
    const struct {
        const char* name;
        float restartRise;
        float commandEnergy;
        int32_t commandBuffers;
        float dipEnergy;
        int32_t startX;
    } rows[] = {
        {"rule off", -1.0f, 12.0f, 15, 1.0f, 102},  // negative: no restart rule
        {"a command far louder than the talk", 1.6f, 12.0f, 15, 1.0f, 121},
        {"a second phrase as loud as the first", 1.6f, 4.0f, 15, 1.0f, 102},
        {"louder, but only 200 ms of it", 1.6f, 12.0f, 4, 1.0f, 102},
        {"no dip between", 1.6f, 12.0f, 15, 4.0f, 102},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EndMarginRule end = Margin(0.7f);
        if (row.restartRise >= 0.0f) end.restartRise = row.restartRise;
        Make(300, 250, 1.0f, {}, Floor(std::nullopt, end));
        Quiet(99);
        FeedRange(100, 115, 0.9f, 4.0f);  // the talk, started at 102
        FeedRange(116, 120, 0.9f, row.dipEnergy);  // a dip: back at the floor at 120 only
        FeedRange(121, 120 + row.commandBuffers, 0.9f, row.commandEnergy);
        for (int32_t k = 121 + row.commandBuffers; k <= 160 && State() != UtteranceEnded; ++k) {
            Feed(k, 0.1f, 1.0f);
        }
        ASSERT_EQ(State(), UtteranceEnded);
        EXPECT_EQ(Last(SegmentKind::Started)->startX, 102);
        EXPECT_EQ(startX, row.startX);
        EXPECT_EQ(Last(SegmentKind::Ended)->movedFrom, row.startX == 121 ? 102 : -1);
    }
}

// Others talk (energy 17.5, scored as speech) between two of the speaker's
// commands (energy 20): with the speaker's return the first ends where the
// talk began, keeping 300 ms of it, and the second starts where the
// speaker's level came back, in the same step. A pause inside a phrase
// (500 ms) and the speaker's own quieter words (1 below) part nothing.
TEST_F(Segmenter, TheSpeakersReturnAfterOthersTalkingPartsTwoCommands) {
    const struct {
        const char* name;
        bool rule;
        int32_t talkBuffers;
        float talkEnergy;
        bool parted;
    } rows[] = {
        {"800 ms of others' talk", true, 16, 17.5f, true},
        {"rule off", false, 16, 17.5f, false},
        {"500 ms: a pause inside a phrase", true, 10, 17.5f, false},
        {"the speaker's quieter words", true, 16, 19.0f, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechRules speech;
        if (row.rule) speech.speakerReturn = SpeakerReturnRule{14, 1.45f, 1.5f};
        Make(300, 250, 1.0f, speech);
        Command();
        const int32_t back = 120 + row.talkBuffers;
        FeedRange(120, back - 1, 0.8f, row.talkEnergy);
        FeedRange(back, back + 19, 0.9f, 20.0f);
        FeedRange(back + 20, back + 30, 0.1f);
        std::vector<std::pair<SegmentKind, int32_t>> seen;
        for (const SegmentEvent& e : events) seen.emplace_back(e.kind, e.kind == SegmentKind::Started ? e.startX : e.endX);
        using K = SegmentKind;
        if (row.parted) {
            EXPECT_EQ(seen, (std::vector<std::pair<K, int32_t>>{
                                {K::Started, 100}, {K::Ended, 126}, {K::Started, back}, {K::Ended, back + 26}}));
        } else {
            EXPECT_EQ(seen, (std::vector<std::pair<K, int32_t>>{{K::Started, 100}, {K::Ended, back + 26}}));
        }
    }
}

// Listening starts in a room already at energy 8, with a 5 s floor window
// of which the recording has filled only 1.5 s. The floor is that room's
// level, not a median dragged down by the empty ring before it: talk 2
// louder (under the start rise of 3) starts nothing, a voice 4 louder does.
TEST_F(Segmenter, TheFloorRightAfterListeningStartsIsTheRoomsLevel) {
    const struct {
        const char* name;
        float louder;
        bool starts;
    } rows[] = {
        {"talk 2 louder", 10.0f, false},
        {"a voice 4 louder", 12.0f, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Make(300, 250, 1.0f, {}, Floor(Rise(3.0f), std::nullopt, 100));
        FeedRange(0, 29, 0.1f, 8.0f);
        FeedRange(30, 40, 0.9f, row.louder);
        EXPECT_EQ(State(), row.starts ? SpeechStarted : Idle);
    }
}

// The model hears a quiet room's buffers (energy 10) raised toward the
// target 16.5: by e^3.25 = 25.8, at most the largest gain. A loud buffer
// (energy 18) within the last 5 s sets the level, and the model hears the
// buffer as recorded; one further back no longer counts.
TEST_F(Segmenter, TheModelHearsAQuietRoomRaisedToTheTargetLevel) {
    const struct {
        const char* name;
        float target;
        float maxGain;
        int32_t loudAt;  // -1: none
        float gain;
    } rows[] = {
        {"off", -1.0f, 16.0f, -1, 1.0f},  // negative: no level rule
        {"raised, up to the largest gain", 16.5f, 16.0f, -1, 16.0f},
        {"raised fully", 16.5f, 100.0f, -1, 25.79f},
        {"a loud buffer 4.95 s before", 16.5f, 16.0f, 101, 1.0f},
        {"a loud buffer 5 s before", 16.5f, 16.0f, 100, 16.0f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechRules rules;
        if (row.target >= 0.0f) rules.modelLevel = ModelLevelRule{row.target, row.maxGain};
        Make(300, 250, 1.0f, rules);
        std::fill(std::begin(frame), std::end(frame), 0.001f);
        for (int32_t k = 0; k <= 200; ++k) Feed(k, 0.1f, k == row.loudAt ? 18.0f : 10.0f);
        EXPECT_NEAR(scorer->heardPeak / 0.001f, row.gain, 0.01f * row.gain);
    }
}

// A command that begins as the room's echo of the last one dies away (energy
// 8, then 1 at buffer 93): the model is sure of it only from 107, and the
// start at 108 would leave its first half second out of a fixed lead-in.
// Reaching back to the dip keeps it; a command that begins within the fixed
// lead-in, in a room whose energy wavers, keeps the lead-in as it is.
TEST_F(Segmenter, TheLeadInCanReachBackToWhereTheSpeechBegan) {
    const struct {
        const char* name;
        bool echo;
        int32_t leadInBuffers;
        int32_t startX;
    } rows[] = {
        {"fixed lead-in", true, 0, 108},
        {"0.8 s reaches the dip", true, 16, 103},
        {"0.6 s: the dip lies further back", true, 12, 108},
        {"a wavering quiet room", false, 16, 108},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechRules rules;
        rules.riseWindowBuffers = 15;
        if (row.leadInBuffers > 0) rules.leadInBuffers = row.leadInBuffers;
        Make(300, 250, 1.0f, rules);
        if (row.echo) {
            Quiet(80);
            FeedRange(81, 92, 0.1f, 8.0f);
            Feed(93, 0.1f, 1.0f);
            FeedRange(94, 106, 0.1f, 20.0f);
        } else {
            for (int32_t k = 0; k <= 99; ++k) Feed(k, 0.1f, 1.0f + 0.4f * static_cast<float>(k % 3));
            FeedRange(100, 106, 0.1f, 20.0f);  // the speech begins within the fixed lead-in
        }
        FeedRange(107, 108, 0.9f, 20.0f);
        EXPECT_EQ(State(), SpeechStarted);
        EXPECT_EQ(startX, row.startX);
        EXPECT_EQ(Last(SegmentKind::Started)->startX, row.startX);
        FeedRange(109, 120, 0.9f, 20.0f);
        FeedRange(121, 127, 0.1f, 1.0f);
        EXPECT_EQ(State(), UtteranceEnded);
        EXPECT_EQ(startX, row.startX);
    }
}

TEST_F(Segmenter, AHighScoreRestartsTheSilenceTiming) {
    Make();
    Command();
    FeedRange(120, 124, 0.1f);
    Feed(125, 0.6f);                 // speech again: timing starts over
    FeedRange(126, 126, 0.4f);       // between the limits: neither times nor clears
    FeedRange(127, 132, 0.1f);
    EXPECT_EQ(State(), SpeechStarted);
    Feed(133, 0.1f);
    EXPECT_EQ(State(), UtteranceEnded);
    EXPECT_EQ(endX, 133);
}

TEST_F(Segmenter, PositionsWrapAroundTheRing) {
    Make(300, 50);
    Quiet(393);
    FeedRange(394, 397, 0.9f);
    Feed(398, 0.9f, 20.0f);
    FeedRange(399, 4, 0.1f);
    EXPECT_EQ(State(), SpeechStarted);
    Feed(5, 0.1f);
    EXPECT_EQ(State(), UtteranceEnded);
    EXPECT_EQ(startX, 398);
    EXPECT_EQ(endX, 5);
}

TEST_F(Segmenter, AnUtteranceIsCutAt380BuffersWithItsLeadIn) {
    Make();
    Quiet(95);
    FeedRange(96, 99, 0.9f);
    Feed(100, 0.9f, 20.0f);
    FeedRange(101, 69, 0.9f, 20.0f);  // 370 buffers of speech after the lead-in 90..99
    EXPECT_EQ(State(), SpeechStarted);
    Feed(70, 0.9f, 20.0f);            // buffers 90..69 are 380
    EXPECT_EQ(State(), UtteranceEnded);
    EXPECT_EQ(endX, 70);
    EXPECT_EQ(startX, 100);
}

// The model starts again at one event of the core's own: right after an
// utterance is sent, so the next buffer is scored from a fresh state. A drop
// and the speaker's return (the next utterance under way in the same step)
// keep it running on.
TEST_F(Segmenter, TheModelStartsAgainRightAfterAnUtteranceIsSentAndOnlyThen) {
    const struct {
        const char* name;
        int32_t lastLoud;  // the command's last loud buffer
        bool returns;      // others talk, then the speaker comes back
        int resets;
    } rows[] = {
        {"sent", 119, false, 1},
        {"too short", 101, false, 0},
        {"the speaker's return", 119, true, 1},  // once, after the second
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechRules speech;
        speech.speakerReturn = SpeakerReturnRule{14, 1.45f, 1.5f};
        Make(300, 250, 1.0f, speech);
        Quiet(95);
        FeedRange(96, 99, 0.9f);
        FeedRange(100, row.lastLoud, 0.9f, 20.0f);
        int32_t next = row.lastLoud + 1;
        if (row.returns) {
            FeedRange(next, next + 15, 0.8f, 17.5f);
            FeedRange(next + 16, next + 35, 0.9f, 20.0f);
            EXPECT_EQ(scorer->resets, 0) << "the next utterance is under way";
            next += 36;
        }
        for (; events.back().kind == SegmentKind::Started; ++next) Feed(next, 0.1f);
        EXPECT_EQ(scorer->resets, row.resets);
        FeedRange(next, next + 20, 0.1f);
        EXPECT_EQ(scorer->resets, row.resets) << "and not again until the next end";
    }
}

// An interruption (listening stopped, the device lost) drops the utterance
// under way for that reason, and what comes after starts clean: the warm-up
// again from position 0, so no start reaches back into the audio before,
// and the model's state from scratch.
TEST_F(Segmenter, AnInterruptionDropsTheUtteranceAndNothingBeforeItIsReachedInto) {
    for (const DropReason reason : {DropReason::Stopped, DropReason::DeviceLost}) {
        SCOPED_TRACE(static_cast<int>(reason));
        SpeechRules rules;
        rules.riseWindowBuffers = 20;
        rules.leadInBuffers = 20;
        Make(300, 50, 1.0f, rules);
        Quiet(95);
        FeedRange(96, 99, 0.9f);
        FeedRange(100, 140, 0.9f, 20.0f);
        ASSERT_EQ(State(), SpeechStarted);
        const int resets = scorer->resets;
        const StepEvents dropped = core->Interrupt(reason);
        Note(dropped);
        ASSERT_EQ(dropped.Size(), 1);
        EXPECT_EQ(drop, reason);
        EXPECT_EQ(dropped.begin()->startX, 100);
        EXPECT_EQ(scorer->resets, resets + 1);
        EXPECT_TRUE(core->Interrupt(reason).Empty()) << "nothing under way: nothing dropped";

        // The next start begins at position 0, warming up again; the
        // earliest start's lead-in (up to 20 buffers back) stays within
        // this start.
        const int predictions = scorer->predictions;
        FeedRange(0, 21, 0.9f, 20.0f);
        EXPECT_EQ(scorer->predictions, predictions) << "warming up again";
        FeedRange(22, 30, 0.1f, 1.0f);
        FeedRange(31, 50, 0.9f, 20.0f);
        const auto start = Last(SegmentKind::Started);
        ASSERT_TRUE(start && start->startX != 100);
        EXPECT_GE(start->startX - kLeadInBuffers, 0) << "the lead-in reaches before this start";
        FeedRange(51, 60, 0.1f, 1.0f);
        ASSERT_EQ(State(), UtteranceEnded);
        EXPECT_EQ(endX, 57);
    }
}

}  // namespace
}  // namespace kova
