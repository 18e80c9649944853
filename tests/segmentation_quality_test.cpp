// The segmenter over spoken sessions of rooms that are not quiet (made by
// make_room_sessions.py at build time), with the real model, straight
// through: the floors the shipped configuration must hold. Deterministic:
// the same audio and model give the same utterances every run.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <vector>
#include <string>

#include "segmentation_quality.h"

namespace kova {
namespace quality {

// A session's figures in a failure's message.
std::ostream& operator<<(std::ostream& os, const SessionResult& r) {
    return os << r.name << ": " << r.found << "/" << r.commands << " found, " << r.noCommand << " without a command, "
              << r.utterances << " utterances, longest " << r.longest << " s";
}

}  // namespace quality

namespace {

using quality::Evaluate;
using quality::Params;
using quality::SessionResult;

Params Shipped() {
    std::ifstream in(std::string(KOVA_SOURCE_DIR) + "/cfg/kova_config.json");
    if (!in) ADD_FAILURE() << "cfg/kova_config.json is missing";
    return quality::ParamsFromConfig(Json::parse(in));
}

Params WithoutFloorRules(Params p) {
    p.floor = FloorRules{};
    return p;
}

SessionResult RunSession(const char* session, const Params& p) {
    return Evaluate(KOVA_VAD_MODEL, KOVA_ROOMS_DIR, session, p);
}

TEST(SegmentationQuality, BackgroundTalkEightDecibelsDown) {
    const SessionResult r = RunSession("background_8", Shipped());
    EXPECT_GE(r.found, 9) << r;
    EXPECT_LE(r.noCommand, 1) << r;
    EXPECT_LE(r.longestOverCommand, 1.5) << r << ": an utterance outlasts its command by " << r.longestOverCommand;
}

TEST(SegmentationQuality, AQuietFarSpeakerIsHeardWhole) {
    const SessionResult r = RunSession("quiet_far", Shipped());
    EXPECT_EQ(r.found, r.commands) << r;
}

// The sessions that worked before the floor rules keep working, with the
// rules on and off. Without the rules the fast talker's 0.45 s gaps need a
// minimum silence of 300 ms (six buffers), which splits a paused dictation;
// the shipped 325 ms (seven) keeps the dictation whole because the floor's
// end rule ends the fast talker's commands.
TEST(SegmentationQuality, CleanNoisyAndFastWithTheRulesOnAndOff) {
    Params off = WithoutFloorRules(Shipped());
    off.minSilenceMs = 300;
    for (const Params& p : {Shipped(), off}) {
        for (const char* session : {"clean", "noisy", "fast"}) {
            SCOPED_TRACE(std::string(session) + (p.floor.floorBuffers ? " (rules on)" : " (rules off)"));
            const SessionResult r = RunSession(session, p);
            EXPECT_EQ(r.found, r.commands) << r;
            EXPECT_EQ(r.noCommand, 0) << r;
        }
    }
}

TEST(SegmentationQuality, APausedDictationIsKeptWhole) {
    const SessionResult r = RunSession("dictation", Shipped());
    EXPECT_EQ(r.found, 1) << r;
    EXPECT_EQ(r.utterances, 1) << r;
}

// A floor window with both rules switched off cuts exactly what the
// score-and-rise rule alone cuts.
TEST(SegmentationQuality, AFloorWindowAloneChangesNothing) {
    Params off = WithoutFloorRules(Shipped());
    Params windowOnly = off;
    windowOnly.floor.floorBuffers = 30;
    for (const char* session : {"clean", "background_8", "fast"}) {
        std::vector<int16_t> samples;
        std::string error;
        ASSERT_TRUE(ReadWavFile(std::string(KOVA_ROOMS_DIR) + "/" + session + ".wav", samples, error)) << error;
        const auto a = quality::Segment(KOVA_VAD_MODEL, samples, off);
        const auto b = quality::Segment(KOVA_VAD_MODEL, samples, windowOnly);
        ASSERT_EQ(a.size(), b.size()) << session;
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].start, b[i].start) << session << " " << i;
            EXPECT_EQ(a[i].end, b[i].end) << session << " " << i;
        }
    }
}

}  // namespace
}  // namespace kova
