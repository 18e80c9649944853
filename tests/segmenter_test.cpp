// The speech segmenter with scripted scores: every start and end rule,
// the warm-up, wrapping positions and the 380-buffer cut.
#include "audio/speech_segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

#include "support/recording_console.h"
#include "support/scratch_dir.h"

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

constexpr int64_t kFixedTime = 1709560029;  // 2024-03-04 22:47:09 UTC+9

struct Segmenter : ::testing::Test {
    // Silence 300 ms, speech 250 ms, energy threshold 1, as in the usual
    // configuration.
    void Make(int minSilenceMs = 300, int minSpeechMs = 250, float energyThreshold = 1.0f,
              SpeechRules speechRules = {}, FloorRules floorRules = {}) {
        auto owned = std::make_unique<ScriptedScorer>();
        scorer = owned.get();
        segmenter = std::make_unique<SpeechSegmenter>(std::move(owned), log, kSpeechThreshold, energyThreshold,
                                                      minSilenceMs, minSpeechMs, floorRules, speechRules);
    }
    // One buffer at position k with the given score and energy.
    void Feed(int32_t k, float score, float energy = 1.0f) {
        scorer->next = score;
        segmenter->Step(frame, energy, k);
    }
    // Positions from..to (wrapping) with one score and energy.
    void FeedRange(int32_t from, int32_t to, float score, float energy = 1.0f) {
        for (int32_t k = from;; k = (k + 1) % 400) {
            Feed(k, score, energy);
            if (k == to) break;
        }
    }
    // Warm-up (0..21) and quiet buffers up to position last.
    void Quiet(int32_t last) { FeedRange(0, last, 0.0f); }

    test::ScratchDir dir;
    test::RecordingConsole console;
    Messages log{[] { return kFixedTime; }, "log", console};
    float frame[kBufferSamples] = {};
    ScriptedScorer* scorer = nullptr;
    std::unique_ptr<SpeechSegmenter> segmenter;
};

TEST_F(Segmenter, WorkedExampleStartsAt100AndEndsAt126) {
    Make();
    Quiet(95);
    FeedRange(96, 99, 0.9f);         // speech scores, but no energy rise yet
    EXPECT_EQ(segmenter->State(), Idle);
    console.Clear();
    Feed(100, 0.9f, 20.0f);          // the onset
    EXPECT_EQ(console.Err(),
              "KOVA: VAD startX=100, output=0.900, energy (1.000, 4.167)\n");
    EXPECT_EQ(segmenter->State(), SpeechStarted);
    EXPECT_EQ(segmenter->StartX(), 100);
    FeedRange(101, 119, 0.9f, 20.0f);
    FeedRange(120, 125, 0.1f);
    EXPECT_EQ(segmenter->State(), SpeechStarted) << "five buffers of silence are not enough";
    console.Clear();
    Feed(126, 0.1f);
    EXPECT_EQ(console.Err(),
              "KOVA: VAD endX=126, output=0.100, energy (16.833, 1.000)\n");
    EXPECT_EQ(segmenter->State(), UtteranceEnded);
    EXPECT_EQ(segmenter->StartX(), 100);
    EXPECT_EQ(segmenter->EndX(), 126);
    EXPECT_EQ(test::ReadFile("log/20240304.txt"),
              test::TextLines("(20240304-22:47:09) KOVA: VAD startX=100, output=0.900, energy (1.000, 4.167)\n"
                              "(20240304-22:47:09) KOVA: VAD endX=126, output=0.100, energy (16.833, 1.000)\n"));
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
        console.Clear();
        Feed(100, row.score, row.onsetEnergy);
        EXPECT_EQ(segmenter->State() == SpeechStarted, row.starts);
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
        console.Clear();
        FeedRange(100, 110, 0.9f, 20.0f);
        Feed(111, score);
        EXPECT_EQ(segmenter->State() == UtteranceEnded, ends);
        if (ends) {
            EXPECT_EQ(segmenter->EndX(), 111) << "minimum silence 0: the first low buffer ends it";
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
        console.Clear();
        FeedRange(100, 103, 0.9f, 20.0f);
        console.Clear();
        Feed(104, 0.1f);
        const std::string out = console.Out();
        if (ends) {
            EXPECT_EQ(segmenter->State(), UtteranceEnded);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(out, "** VAD too short speech duration \n");
            EXPECT_EQ(segmenter->State(), Idle);
            EXPECT_EQ(segmenter->StartX(), 0);
            EXPECT_EQ(segmenter->EndX(), -1);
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
        console.Clear();
        Feed(100, 2.0f, 20.0f);  // an average at the threshold even after low scores
        FeedRange(101, 101, 0.9f, 20.0f);
        FeedRange(102, 108, 0.1f);  // ended at 108: 3 buffers (150 ms) of speech from the start buffer
        EXPECT_EQ(segmenter->State(), row.kept ? UtteranceEnded : Idle);
        if (row.kept) {
            EXPECT_EQ(segmenter->StartX(), 100) << "the utterance's positions stay those of the start";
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
        {"rule off", 0, 0.4f, 131},
        {"a low score at the floor", 3, 0.4f, 127},
        {"the model still hears speech", 3, 0.9f, 131},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FloorRules floor;
        floor.floorBuffers = 10;
        floor.startRise = 0.5f;
        floor.endMargin = 0.7f;
        floor.endSilenceBuffers = row.endSilenceBuffers;
        Make(300, 250, 1.0f, {}, floor);
        Quiet(95);
        FeedRange(96, 99, 0.9f);
        FeedRange(100, 119, 0.9f, 20.0f);
        ASSERT_EQ(segmenter->StartX(), 100);
        for (int32_t k = 120; k <= 140 && segmenter->State() != UtteranceEnded; ++k) Feed(k, row.gapScore, 1.0f);
        EXPECT_EQ(segmenter->State(), UtteranceEnded);
        EXPECT_EQ(segmenter->EndX(), row.endsAt);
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
// above 2.5 kHz is not sent, and the console says why; a voice is.
TEST_F(Segmenter, ABeepTheModelTookForSpeechIsNotSent) {
    const struct {
        const char* name;
        float maxToneShare;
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
        rules.maxToneShare = row.maxToneShare;
        Make(300, 250, 1.0f, rules);
        Quiet(95);
        console.Clear();
        for (int32_t k = 96; k <= 119; ++k) {
            for (std::size_t i = 0; i < kBufferSamples; ++i) {
                frame[i] = row.sound(static_cast<int64_t>(k) * static_cast<int64_t>(kBufferSamples) +
                                     static_cast<int64_t>(i));
            }
            Feed(k, k < 104 ? 0.9f : row.laterScore, k < 100 ? 1.0f : 20.0f);
        }
        std::fill(std::begin(frame), std::end(frame), 0.0f);
        FeedRange(120, 126, 0.1f);
        ASSERT_EQ(segmenter->StartX(), row.sent ? 100 : 0);
        EXPECT_EQ(segmenter->State(), row.sent ? UtteranceEnded : Idle);
        if (!row.sent) {
            const std::string& err = console.Err();
            EXPECT_NE(err.find("KOVA: ** utterance startX=100, endX=126 not sent: "), std::string::npos) << err;
            EXPECT_NE(err.find(" % of its energy is a steady tone above 2500 Hz, as in a beep or an alarm, not a voice"),
                      std::string::npos)
                << err;
            EXPECT_EQ(console.Out(), "") << "not a too-short speech";
        }
    }
}

// Others talking behind the speaker: an utterance whose energy never stands
// the minimum peak rise above the floor at its start (1.1 here: the rise
// began in the window) is not sent, and the console says why; one that
// does is.
TEST_F(Segmenter, AnUtteranceThatNeverStandsClearOfTheFloorIsNotSent) {
    const struct {
        const char* name;
        float minPeakRise;
        float speechEnergy;
        bool sent;
    } rows[] = {
        {"rule off", -1.0f, 1.6f, true},
        {"background talk", 0.86f, 1.6f, false},
        {"the speaker", 0.86f, 3.0f, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FloorRules floor;
        floor.floorBuffers = 10;
        floor.startRise = 0.5f;
        floor.minPeakRise = row.minPeakRise;
        Make(300, 250, 0.5f, {}, floor);
        Quiet(95);
        FeedRange(96, 99, 0.9f);
        console.Clear();
        FeedRange(100, 119, 0.9f, row.speechEnergy);
        ASSERT_EQ(segmenter->State(), SpeechStarted);
        FeedRange(120, 126, 0.1f);
        EXPECT_EQ(segmenter->State(), row.sent ? UtteranceEnded : Idle);
        const bool said = console.Err().find("not sent: at its loudest it stood only 0.50 above the room's floor "
                                             "(less than 0.86)") != std::string::npos;
        EXPECT_EQ(said, !row.sent) << console.Err();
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
        rules.riseWindowBuffers = row.riseWindowBuffers;
        Make(300, 250, 1.0f, rules);
        Quiet(95);
        FeedRange(96, 105, 0.1f, 20.0f);
        FeedRange(106, 115, 0.9f, 20.0f);
        EXPECT_EQ(segmenter->State(), row.startX != 0 ? SpeechStarted : Idle);
        EXPECT_EQ(segmenter->StartX(), row.startX);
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
        {"no cap", -1.0f, false},
        {"capped", 1.0f, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FloorRules floor;
        floor.floorBuffers = 10;
        floor.endMargin = 0.7f;
        floor.endFloorCap = row.endFloorCap;
        Make(300, 250, 1.0f, {}, floor);
        Quiet(80);
        FeedRange(81, 97, 0.1f, 20.0f);  // the last command, its end already taken
        FeedRange(98, 99, 0.1f, 1.0f);
        console.Clear();
        FeedRange(100, 119, 0.9f, 12.0f);
        for (int32_t k = 120; k <= 140 && segmenter->State() != UtteranceEnded; ++k) Feed(k, 0.1f, 1.0f);
        EXPECT_NE(console.Err().find("startX=108"), std::string::npos) << console.Err();
        if (row.kept) {
            EXPECT_EQ(segmenter->State(), UtteranceEnded);
            EXPECT_EQ(segmenter->EndX(), 126);
        } else {
            EXPECT_EQ(segmenter->State(), Idle);
            EXPECT_EQ(console.Out(), "** VAD too short speech duration \n");
        }
    }
}

// Others talking (energy 4) start an utterance; their words dip back to
// the room's floor (energy 1) for a moment, and the speaker's command
// follows before the score ever falls. A command far louder than all before
// it starts the utterance again where it rose (121, the console saying so);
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
        {"rule off", -1.0f, 12.0f, 15, 1.0f, 102},
        {"a command far louder than the talk", 1.6f, 12.0f, 15, 1.0f, 121},
        {"a second phrase as loud as the first", 1.6f, 4.0f, 15, 1.0f, 102},
        {"louder, but only 200 ms of it", 1.6f, 12.0f, 4, 1.0f, 102},
        {"no dip between", 1.6f, 12.0f, 15, 4.0f, 102},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FloorRules floor;
        floor.floorBuffers = 10;
        floor.endMargin = 0.7f;
        floor.restartRise = row.restartRise;
        Make(300, 250, 1.0f, {}, floor);
        Quiet(99);
        console.Clear();
        FeedRange(100, 115, 0.9f, 4.0f);  // the talk, started at 102
        FeedRange(116, 120, 0.9f, row.dipEnergy);  // a dip: back at the floor at 120 only
        FeedRange(121, 120 + row.commandBuffers, 0.9f, row.commandEnergy);
        for (int32_t k = 121 + row.commandBuffers; k <= 160 && segmenter->State() != UtteranceEnded; ++k) {
            Feed(k, 0.1f, 1.0f);
        }
        ASSERT_EQ(segmenter->State(), UtteranceEnded) << console.Err();
        EXPECT_NE(console.Err().find("KOVA: VAD startX=102, output="), std::string::npos) << console.Err();
        EXPECT_EQ(segmenter->StartX(), row.startX);
        const bool said = console.Err().find("KOVA: VAD startX=121 (was 102): the quieter talk before it, back at "
                                             "the room's floor between, is left out") != std::string::npos;
        EXPECT_EQ(said, row.startX == 121) << console.Err();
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
        FloorRules floor;
        floor.floorBuffers = 100;
        floor.startRise = 3.0f;
        Make(300, 250, 1.0f, {}, floor);
        FeedRange(0, 29, 0.1f, 8.0f);
        FeedRange(30, 40, 0.9f, row.louder);
        EXPECT_EQ(segmenter->State(), row.starts ? SpeechStarted : Idle) << console.Err();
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
        {"off", -1.0f, 16.0f, -1, 1.0f},
        {"raised, up to the largest gain", 16.5f, 16.0f, -1, 16.0f},
        {"raised fully", 16.5f, 100.0f, -1, 25.79f},
        {"a loud buffer 4.95 s before", 16.5f, 16.0f, 101, 1.0f},
        {"a loud buffer 5 s before", 16.5f, 16.0f, 100, 16.0f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechRules rules;
        rules.modelTargetEnergy = row.target;
        rules.modelMaxGain = row.maxGain;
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
        rules.leadInBuffers = row.leadInBuffers;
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
        console.Clear();
        FeedRange(107, 108, 0.9f, 20.0f);
        EXPECT_EQ(segmenter->State(), SpeechStarted);
        EXPECT_EQ(segmenter->StartX(), row.startX);
        EXPECT_NE(console.Err().find("startX=" + std::to_string(row.startX)), std::string::npos) << console.Err();
        FeedRange(109, 120, 0.9f, 20.0f);
        FeedRange(121, 127, 0.1f, 1.0f);
        EXPECT_EQ(segmenter->State(), UtteranceEnded);
        EXPECT_EQ(segmenter->StartX(), row.startX);
    }
}

TEST_F(Segmenter, AHighScoreRestartsTheSilenceTiming) {
    Make();
    Quiet(95);
    FeedRange(96, 99, 0.9f);
    console.Clear();
    FeedRange(100, 119, 0.9f, 20.0f);
    FeedRange(120, 124, 0.1f);
    Feed(125, 0.6f);                 // speech again: timing starts over
    FeedRange(126, 126, 0.4f);       // between the limits: neither times nor clears
    FeedRange(127, 132, 0.1f);
    EXPECT_EQ(segmenter->State(), SpeechStarted);
    Feed(133, 0.1f);
    EXPECT_EQ(segmenter->State(), UtteranceEnded);
    EXPECT_EQ(segmenter->EndX(), 133);
}

TEST_F(Segmenter, PositionsWrapAroundTheRing) {
    Make(300, 50);
    Quiet(393);
    FeedRange(394, 397, 0.9f);
    console.Clear();
    Feed(398, 0.9f, 20.0f);
    FeedRange(399, 4, 0.1f);
    EXPECT_EQ(segmenter->State(), SpeechStarted);
    Feed(5, 0.1f);
    EXPECT_EQ(segmenter->State(), UtteranceEnded);
    EXPECT_EQ(segmenter->StartX(), 398);
    EXPECT_EQ(segmenter->EndX(), 5);
}

TEST_F(Segmenter, AnUtteranceIsCutAt380BuffersWithItsLeadIn) {
    Make();
    Quiet(95);
    FeedRange(96, 99, 0.9f);
    console.Clear();
    Feed(100, 0.9f, 20.0f);
    FeedRange(101, 69, 0.9f, 20.0f);  // 370 buffers of speech after the lead-in 90..99
    EXPECT_EQ(segmenter->State(), SpeechStarted);
    Feed(70, 0.9f, 20.0f);            // buffers 90..69 are 380
    const std::string err = console.Err();
    EXPECT_EQ(segmenter->State(), UtteranceEnded);
    EXPECT_EQ(segmenter->EndX(), 70);
    EXPECT_NE(err.find("KOVA: VAD endX=70"), std::string::npos) << err;
}

TEST_F(Segmenter, ResetForgetsTheUtteranceAndTheModelState) {
    Make();
    Quiet(95);
    FeedRange(96, 99, 0.9f);
    console.Clear();
    Feed(100, 0.9f, 20.0f);
    segmenter->Reset();
    EXPECT_EQ(segmenter->State(), Idle);
    EXPECT_EQ(segmenter->StartX(), 0);
    EXPECT_EQ(segmenter->EndX(), -1);
    EXPECT_EQ(scorer->resets, 1);
    // In speech no more: a new onset starts a new utterance.
    FeedRange(101, 110, 0.1f);
    FeedRange(111, 113, 0.9f);
    console.Clear();
    Feed(114, 0.9f, 40.0f);
    EXPECT_EQ(segmenter->StartX(), 114);
}

// Reset (worker) must never run while a step is scoring (capture thread).
class SlowScorer : public VadScorer {
public:
    float Predict(const float*) override {
        inPredict = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        inPredict = false;
        return 0.0f;
    }
    void ResetState() override {
        if (inPredict) overlapped = true;
    }
    std::atomic<bool> inPredict{false};
    std::atomic<bool> overlapped{false};
};

TEST(SegmenterThreads, ResetNeverInterleavesWithAStep) {
    test::ScratchDir dir;
    test::RecordingConsole console;
    Messages log{SystemSeconds, "log", console};
    auto owned = std::make_unique<SlowScorer>();
    SlowScorer* scorer = owned.get();
    SpeechSegmenter segmenter(std::move(owned), log, kSpeechThreshold, 1.0f, 300, 250);
    const float frame[kBufferSamples] = {};
    std::atomic<bool> done{false};
    std::thread capture([&] {
        for (int i = 0; i < 400; ++i) segmenter.Step(frame, 1.0f, i % 400);
        done = true;
    });
    while (!done) segmenter.Reset();
    capture.join();
    EXPECT_FALSE(scorer->overlapped);
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// Speech found while the worker processes an utterance is kept for it, and
// an utterance replaced before the worker took it is said to be lost.
TEST_F(Segmenter, SpeechDuringProcessingIsKeptAndAReplacedUtteranceIsReported) {
    Make();
    Quiet(95);
    FeedRange(96, 99, 0.9f);
    console.Clear();
    FeedRange(100, 110, 0.9f, 20.0f);
    FeedRange(111, 117, 0.1f);
    ASSERT_EQ(segmenter->State(), UtteranceEnded);
    const UtteranceSpan first = segmenter->TakeUtterance();
    EXPECT_EQ(first.startX, 100);
    EXPECT_EQ(first.endX, 117);

    // While the first is processed, a second utterance starts and ends.
    FeedRange(118, 125, 0.1f);
    FeedRange(126, 129, 0.9f);
    FeedRange(130, 140, 0.9f, 30.0f);
    FeedRange(141, 147, 0.1f);
    ASSERT_EQ(segmenter->State(), UtteranceEnded);
    segmenter->FinishUtterance();
    EXPECT_EQ(segmenter->State(), UtteranceEnded) << "the second utterance survives the first one's end";
    EXPECT_EQ(segmenter->StartX(), 130);

    // A third one starts before the worker took the second: reported.
    FeedRange(148, 155, 0.1f);
    FeedRange(156, 159, 0.9f);
    FeedRange(160, 165, 0.9f, 40.0f);
    const std::string err = console.Err();
    EXPECT_NE(err.find("KOVA: ** utterance startX=130, endX=147 lost: recognition was still busy"), std::string::npos)
        << err;

    // With nothing new, finishing resets as before.
    console.Clear();
    FeedRange(166, 172, 0.1f);
    ASSERT_EQ(segmenter->State(), UtteranceEnded);
    segmenter->TakeUtterance();
    segmenter->FinishUtterance();
    EXPECT_EQ(segmenter->State(), Idle);
    EXPECT_EQ(segmenter->EndX(), -1);
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// A capture restart in mid-utterance starts the positions again at 0; the
// utterance still ends within the 380-buffer cut.
TEST_F(Segmenter, ARestartInMidUtteranceStaysWithinTheCut) {
    Make(300, 50);
    Quiet(21);
    FeedRange(22, 24, 0.9f);
    console.Clear();
    Feed(25, 0.9f, 20.0f);
    ASSERT_EQ(segmenter->State(), SpeechStarted);
    Feed(0, 0.9f, 20.0f);  // the next start of capture
    ASSERT_EQ(segmenter->State(), UtteranceEnded);
    EXPECT_EQ(segmenter->EndX(), 0);
    const int32_t first = (segmenter->StartX() + 400 - kLeadInBuffers) % 400;
    EXPECT_EQ((segmenter->EndX() - first + 400) % 400, kMaxUtteranceBuffers);
}

}  // namespace
}  // namespace kova
