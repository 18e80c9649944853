// The speech segmenter around the core: the lines it says for each event
// (texts and daily log as they have always been), the utterance it copies
// out of the ring when one ends, what the worker takes in one step, the
// waiting policy and a stop in mid-utterance.
#include "audio/speech_segmenter.h"
#include "audio/utterance_join.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/positions.h"
#include "support/recording_console.h"
#include "support/scratch_dir.h"

namespace kova {
namespace {

using test::Positions;

class ScriptedScorer : public VadScorer {
public:
    float Predict(const float*) override { return next; }
    void ResetState() override { ++resets; }
    float next = 0.0f;
    int resets = 0;
};

constexpr int64_t kFixedTime = 1709560029;  // 2024-03-04 22:47:09 UTC+9

// Each buffer of the ring holds its own position in every sample, so the
// order of an utterance's buffers can be read back.
std::vector<uint8_t> MarkedRing() {
    std::vector<uint8_t> ring(kRingBytes);
    for (std::size_t k = 0; k < kRingBuffers; ++k) {
        for (std::size_t i = 0; i < kBufferBytes; i += 2) {
            ring[k * kBufferBytes + i] = static_cast<uint8_t>(k);
            ring[k * kBufferBytes + i + 1] = static_cast<uint8_t>(k >> 8);
        }
    }
    return ring;
}

std::vector<int> BufferOrder(const FinishedUtterance& u) {
    std::vector<int> order;
    for (uint32_t at = 0; at < u.size; at += kBufferBytes) order.push_back(u.pcm[at] | u.pcm[at + 1] << 8);
    return order;
}

struct Shell : ::testing::Test {
    Shell() {
        auto owned = std::make_unique<ScriptedScorer>();
        scorer = owned.get();
        SegmentationSettings settings;
        settings.energyThreshold = 1.0f;
        settings.minSilenceMs = 300;
        settings.minSpeechMs = 250;
        segmenter = std::make_unique<SpeechSegmenter>(std::move(owned), log, settings, ring.data());
        segmenter->SetWake(&wake);
    }
    void FeedRange(int32_t from, int32_t to, float score, float energy = 1.0f) {
        for (int32_t k = from;; k = (k + 1) % 400) {
            scorer->next = score;
            segmenter->Step(frame, energy, k);
            if (k == to) break;
        }
    }
    // Quiet up to before, then an utterance from start (speech to
    // start + 19) whose end is decided at start + 26.
    void Utterance(int32_t before, int32_t start, float energy = 20.0f) {
        FeedRange(before, start - 5, 0.0f);
        FeedRange(start - 4, start - 1, 0.9f);
        FeedRange(start, (start + 19) % 400, 0.9f, energy);
        FeedRange((start + 20) % 400, (start + 26) % 400, 0.1f);
    }

    test::ScratchDir dir;
    test::RecordingConsole console;
    Messages log{[] { return kFixedTime; }, "log", console};
    std::vector<uint8_t> ring = MarkedRing();
    platform::Event wake{platform::EventReset::Auto, false};
    float frame[kBufferSamples] = {};
    ScriptedScorer* scorer = nullptr;
    std::unique_ptr<SpeechSegmenter> segmenter;
    FinishedUtterance taken;
};

TEST_F(Shell, TheWorkedExampleIsSaidAndHandedOverWithItsOwnBytes) {
    FeedRange(0, 95, 0.0f);
    FeedRange(96, 99, 0.9f);
    wake.Reset();
    console.Clear();
    FeedRange(100, 100, 0.9f, 20.0f);
    EXPECT_EQ(console.Err(), "KOVA: VAD startX=100, output=0.900, energy (1.000, 4.167)\n");
    EXPECT_TRUE(wake.IsSet()) << "the worker is woken for a start";
    HandOff h = segmenter->Take(taken);
    EXPECT_NE(h.activeStart, 0u);
    EXPECT_FALSE(h.taken);
    const uint32_t start = h.activeStart;

    FeedRange(101, 119, 0.9f, 20.0f);
    FeedRange(120, 126, 0.1f);
    h = segmenter->Take(taken);
    ASSERT_TRUE(h.taken);
    EXPECT_EQ(h.activeStart, 0u);
    EXPECT_EQ(taken.startCount, start);
    EXPECT_EQ(taken.startX, 100);
    EXPECT_EQ(taken.endX, 126);
    EXPECT_EQ(taken.size, 57600u);
    EXPECT_EQ(BufferOrder(taken), Positions({{90, 125}}));
    EXPECT_FALSE(segmenter->Take(taken).taken) << "taken once";
    EXPECT_EQ(test::ReadFile("log/20240304.txt"),
              test::TextLines("(20240304-22:47:09) KOVA: VAD startX=100, output=0.900, energy (1.000, 4.167)\n"
                              "(20240304-22:47:09) KOVA: VAD endX=126, output=0.100, energy (16.833, 1.000)\n"));

    // The ring going round again changes nothing the worker holds.
    std::fill(ring.begin(), ring.end(), 0);
    EXPECT_EQ(BufferOrder(taken), Positions({{90, 125}}));
}

TEST_F(Shell, AWrappedUtteranceIsCopiedInRingOrder) {
    FeedRange(0, 399, 0.0f);
    Utterance(0, 380);  // speech 380..399, end decided at 6
    ASSERT_TRUE(segmenter->Take(taken).taken);
    EXPECT_EQ(taken.endX, 6);
    EXPECT_EQ(BufferOrder(taken), Positions({{370, 399}, {0, 5}}));
}

// The speaker came back after others talked: the utterance that ends holds
// only its own buffers, though its end lies behind the buffer that decided
// it, and the next one is under way.
TEST_F(Shell, AnUtteranceEndedAtTheSpeakersReturnHoldsItsOwnBuffersAndTheNextIsUnderWay) {
    SegmentationSettings settings;
    settings.energyThreshold = 1.0f;
    settings.minSilenceMs = 300;
    settings.minSpeechMs = 250;
    settings.speech.speakerReturn = SpeakerReturnRule{14, 1.45f, 1.5f};
    auto owned = std::make_unique<ScriptedScorer>();
    scorer = owned.get();
    segmenter = std::make_unique<SpeechSegmenter>(std::move(owned), log, settings, ring.data());
    FeedRange(0, 95, 0.0f);
    FeedRange(96, 99, 0.9f);
    FeedRange(100, 119, 0.9f, 20.0f);
    FeedRange(120, 135, 0.8f, 17.5f);  // others talking, 800 ms
    console.Clear();
    FeedRange(136, 140, 0.9f, 20.0f);
    const HandOff h = segmenter->Take(taken);
    ASSERT_TRUE(h.taken);
    EXPECT_EQ(taken.startX, 100);
    EXPECT_EQ(taken.endX, 126);
    EXPECT_EQ(BufferOrder(taken), Positions({{90, 125}}));
    EXPECT_NE(h.activeStart, 0u);
    EXPECT_NE(h.activeStart, taken.startCount);
    EXPECT_EQ(console.Err(),
              "KOVA: VAD endX=126, output=0.900, energy (17.500, 18.750)\n"
              "KOVA: VAD endX=126: others talked below the speaker until the speaker came back at 136, "
              "where the next utterance starts\n"
              "KOVA: VAD startX=136, output=0.900, energy (17.500, 18.750)\n");
}

// One utterance waits while recognition is busy; a newer one replaces it
// and says so.
TEST_F(Shell, OneUtteranceWaitsAndANewerOneReplacesIt) {
    Utterance(0, 100);
    ASSERT_TRUE(segmenter->Take(taken).taken);  // processing the first
    Utterance(127, 150);                         // the second ends meanwhile
    console.Clear();
    Utterance(177, 200);  // the third ends before the worker took the second
    EXPECT_NE(console.Err().find("KOVA: ** utterance startX=150, endX=176 lost: recognition was still busy"),
              std::string::npos)
        << console.Err();
    const HandOff h = segmenter->Take(taken);
    ASSERT_TRUE(h.taken);
    EXPECT_EQ(taken.startX, 200);
    EXPECT_EQ(BufferOrder(taken), Positions({{190, 225}})) << "never a mix of the two";
    EXPECT_EQ(scorer->resets, 3) << "the model starts again after each end, whatever the worker did";
}

// The drops a host's listening can cause, as said on the console.
TEST_F(Shell, AStopOrALostDeviceMidUtteranceDropsItAndSaysSo) {
    const struct {
        const char* name;
        bool stopped;
        const char* line;
    } rows[] = {
        {"listening stopped", true, "KOVA: utterance from startX=100 dropped: listening stopped before it ended\n"},
        {"device lost", false, "KOVA: ** utterance from startX=100 dropped: the recording device was lost\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FeedRange(0, 95, 0.0f);
        FeedRange(96, 99, 0.9f);
        FeedRange(100, 110, 0.9f, 20.0f);
        ASSERT_NE(segmenter->Take(taken).activeStart, 0u);
        console.Clear();
        if (row.stopped) {
            segmenter->ListeningStopped();
        } else {
            segmenter->DeviceInterrupted();
        }
        EXPECT_EQ(console.Err(), row.line);
        const HandOff h = segmenter->Take(taken);
        EXPECT_EQ(h.activeStart, 0u);
        EXPECT_FALSE(h.taken);
    }
}

TEST_F(Shell, ATooShortUtteranceIsSaidOnStandardOutput) {
    FeedRange(0, 95, 0.0f);
    FeedRange(96, 99, 0.9f);
    FeedRange(100, 101, 0.9f, 20.0f);
    console.Clear();
    FeedRange(102, 108, 0.1f);
    EXPECT_EQ(console.Out(), "** VAD too short speech duration \n");
    EXPECT_EQ(segmenter->Take(taken).activeStart, 0u);
}

// Two utterances 5 buffers apart: the second's request can carry the audio
// of both, each buffer once and in order, only when both were heard in one
// run of listening.
TEST_F(Shell, TheNextUtteranceJoinsTheOneBeforeWithEveryBufferOnce) {
    for (const bool stopBetween : {false, true}) {
        SCOPED_TRACE(stopBetween ? "a stop between" : "one run");
        FeedRange(0, 95, 0.0f);
        FeedRange(96, 99, 0.9f);
        FeedRange(100, 119, 0.9f, 20.0f);
        FeedRange(120, 126, 0.1f);
        FinishedUtterance first;
        ASSERT_TRUE(segmenter->Take(first).taken);
        if (stopBetween) segmenter->ListeningStopped();
        FeedRange(127, 130, 0.9f);
        FeedRange(131, 150, 0.9f, 20.0f);
        FeedRange(151, 157, 0.1f);
        ASSERT_TRUE(segmenter->Take(taken).taken);
        if (stopBetween) {
            EXPECT_FALSE(JoinOverlap(SpanOf(first), SpanOf(taken), 6));
            continue;
        }
        ASSERT_EQ(taken.startX, 131);
        EXPECT_EQ(BufferOrder(taken), Positions({{121, 156}}));
        const std::optional<int64_t> overlap = JoinOverlap(SpanOf(first), SpanOf(taken), 6);
        ASSERT_TRUE(overlap);
        EXPECT_EQ(*overlap, 5);
        FinishedUtterance joined;
        JoinAudio(first, taken, *overlap, joined);
        EXPECT_EQ(BufferOrder(joined), Positions({{90, 156}}));
        EXPECT_FALSE(JoinOverlap(SpanOf(first), SpanOf(taken), 4)) << "started 5 buffers after the first ended";
        segmenter->ListeningStopped();
    }
}

TEST(UtteranceJoin, OnlyAFollowingUtteranceWithinTheWindowWhoseAudioMeetsTheFirstJoins) {
    // run, audio begin, start, end (buffers)
    const HeardSpan first{1, 90, 100, 126};
    struct Row {
        const char* name;
        HeardSpan next;
        int32_t window;
        std::optional<int64_t> overlap;
    };
    const Row rows[] = {
        {"right after", {1, 121, 131, 157}, 6, 5},
        {"at the window's end", {1, 122, 132, 158}, 6, 4},
        {"past the window", {1, 123, 133, 159}, 6, std::nullopt},
        {"the window off", {1, 121, 131, 157}, 0, std::nullopt},
        {"another run", {2, 121, 131, 157}, 6, std::nullopt},
        {"before the first ended", {1, 110, 120, 150}, 6, std::nullopt},
        {"a buffer between that neither holds", {1, 127, 130, 157}, 6, std::nullopt},
        {"the two longer than the longest utterance", {1, 121, 131, 90 + kMaxUtteranceBuffers + 1}, 6, std::nullopt},
        {"the two as long as the longest utterance", {1, 121, 131, 90 + kMaxUtteranceBuffers}, 6, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(JoinOverlap(first, row.next, row.window), row.overlap);
    }
}

}  // namespace
}  // namespace kova
