// The segmenter over spoken sessions of rooms that are not quiet (made by
// make_room_sessions.py at build time), with the real model, straight
// through: the floors the shipped configuration must hold, on today's
// sessions and on both halves of the voices corpus. The check half was
// never tuned on; its floors are what the shipped values reached there.
// Deterministic: the same audio and model give the same utterances every
// run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <map>
#include <optional>
#include <ostream>
#include <tuple>
#include <vector>
#include <string>

#include "audio/segmentation_keys.h"
#include "segmentation_options.h"
#include "segmentation_quality.h"
#include "segmenter_streams.h"
#include "session_list.h"
#include "support/sanitized.h"
#include "utterance_join.h"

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

// The shipped values, read by the engine's own reader.
Params Shipped() {
    const std::string path = std::string(KOVA_SOURCE_DIR) + "/cfg/kova_config.json";
    std::ifstream in(path);
    if (!in) ADD_FAILURE() << "cfg/kova_config.json is missing";
    return quality::ParamsFromConfig(Json::parse(in), path);
}

Params WithoutFloorRules(Params p) {
    p.floor.reset();
    p.speech = SpeechRules{};
    return p;
}

SessionResult RunSession(const char* session, const Params& p) {
    return Evaluate(KOVA_VAD_MODEL, KOVA_ROOMS_DIR, session, p);
}

// Every key of the table has the quality tool's option, which sets it (as
// a number, or 0 and 1 as a yes-or-no) or removes it, and the usage line of
// the option gives its key and range.
TEST(SegmentationOptions, EveryKeyHasAnOptionThatSetsIt) {
    const std::string usage = quality::KeyOptionsUsage();
    for (const SegmentationKey& row : SegmentationKeys()) {
        SCOPED_TRACE(row.option);
        EXPECT_EQ(quality::KeyOfOption(row.option), &row);
        const std::size_t at = usage.find(std::string("  ") + row.option + " ");
        ASSERT_NE(at, std::string::npos) << usage;
        const std::string line = usage.substr(at, usage.find('\n', at) - at);
        EXPECT_NE(line.find(std::string(row.name) + ": " + RangeText(row)), std::string::npos) << line;

        const bool yesNo = row.kind == KeyKind::YesNo;
        const struct {
            std::string value;
            std::optional<Json> set;  // nullopt: removed
            bool refused;
        } cases[] = {
            {yesNo ? "1" : "0.5", yesNo ? Json(true) : Json(0.5), false},
            {yesNo ? "0" : "1e300", yesNo ? Json(false) : Json(1e300), false},
            {"off", std::nullopt, false},
            {"fast", std::nullopt, true},
            {"5x", std::nullopt, true},
            {yesNo ? "2" : "", std::nullopt, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.value);
            Json keys = quality::DefaultKeys();
            keys[row.name] = "before";
            if (c.refused) {
                EXPECT_THROW(quality::SetOption(keys, row, c.value), std::runtime_error);
                continue;
            }
            quality::SetOption(keys, row, c.value);
            if (c.set) {
                EXPECT_EQ(keys[row.name], *c.set);
            } else {
                EXPECT_FALSE(keys.contains(row.name));
            }
        }
    }
    EXPECT_EQ(quality::KeyOfOption("--config"), nullptr);
}

// The join of a piece without a command with the speech after it, over a
// cut of three phrases: the first split in two 0.2 s apart, then two whole
// ones that follow 0.3 s and 0.2 s after the utterance before. Within 300 ms
// the split's pieces are sent as one and found; a whole phrase is never
// joined with what follows, however soon. Judged by the shipped parser on
// the words, "front" holds no command and is joined with "left"; "5" is a
// command of its own and stays apart from the next "5".
TEST(UtteranceJoin, APieceWithoutACommandIsJoinedWithTheNextAndACommandIsNot) {
    const std::vector<quality::Span> truth{{1.0, 2.0}, {2.4, 3.0}, {3.3, 4.0}};
    const std::vector<quality::CutUtterance> cut{
        {{0.5, 1.5}}, {{1.2, 2.1}}, {{1.9, 3.1}}, {{2.8, 4.1}}};
    std::ifstream in(std::string(KOVA_SOURCE_DIR) + "/cfg/kova_vocab.json");
    const quality::ParsedResults parser(Json::parse(in), "en");
    struct Case {
        const char* first;  // the split phrase's words, or null: judged by the truth's whole phrases
        const char* second;
        std::optional<double> window;
        int found, split, published, joins;
        double mendedWait;  // the joined result after the first piece's would come
    };
    for (const Case& c : {Case{nullptr, nullptr, std::nullopt, 2, 1, 4, 0, 0}, Case{nullptr, nullptr, 0.0, 2, 1, 4, 0, 0},
                          Case{nullptr, nullptr, 0.3, 3, 0, 3, 1, 0.6}, Case{"front", "left", 0.3, 3, 0, 3, 1, 0.6},
                          Case{"5", "5", 0.3, 2, 1, 4, 0, 0}}) {
        quality::HoldsCommand judge;
        std::vector<quality::SpokenPiece> pieces;
        if (c.first) {
            pieces = {{{1.0, 1.45}, c.first}, {{1.7, 2.0}, c.second}, {{2.4, 3.0}, "next patient"},
                      {{3.3, 4.0}, "open the chart"}};
            judge = [&](const quality::Span& u) { return parser.HoldsCommand(pieces, u); };
        }
        const quality::JoinFigures f = quality::SimulateJoin(truth, cut, {c.window, 0.3}, judge);
        SCOPED_TRACE((c.first ? std::string(c.first) + " | " + c.second : std::string("the truth")) + ", window " +
                     (c.window ? std::to_string(*c.window) + " s" : std::string("none")) + ": " +
                     std::to_string(f.found) + " found, " + std::to_string(f.split) + " split, " +
                     std::to_string(f.published) + " published, " + std::to_string(f.joins) + " joined");
        EXPECT_EQ(f.found, c.found);
        EXPECT_EQ(f.split, c.split);
        EXPECT_EQ(f.requests, 4);
        EXPECT_EQ(f.published, c.published);
        EXPECT_EQ(f.joins, c.joins);
        EXPECT_EQ(f.mended, c.joins);
        EXPECT_EQ(f.across, 0);
        if (c.joins) {
            EXPECT_NEAR(quality::Median(f.mendedWait), c.mendedWait, 1e-9);
        }
    }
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
            SCOPED_TRACE(std::string(session) + (p.floor ? " (rules on)" : " (rules off)"));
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

struct HalfTotals {
    int found = 0, commands = 0, noCommand = 0, utterances = 0, dictationsSplit = 0;
    int onePause = 0, onePauseSplit = 0;  // phrases with one pause inside, and of them split
    double longestOverCommand = 0;
    std::map<std::string, int> foundPerLevel, commandsPerLevel;  // where the list names levels
};

// A half's totals under each of values, every session read and scored by
// the model once for all of them.
std::vector<HalfTotals> RunHalf(const char* list, const std::vector<Params>& values) {
    const std::vector<quality::ListedSession> listed = quality::ReadSessionList(std::string(KOVA_ROOMS_DIR) + "/" + list);
    if (listed.empty()) ADD_FAILURE() << list << " is missing or empty: the session scripts in tests/ write it";
    std::vector<HalfTotals> totals(values.size());
    for (const quality::ListedSession& entry : listed) {
        const std::string& name = entry.name;
        quality::Session session(KOVA_VAD_MODEL, KOVA_ROOMS_DIR, name);
        for (std::size_t v = 0; v < values.size(); ++v) {
            const SessionResult r = Evaluate(session, values[v]);
            HalfTotals& t = totals[v];
            t.found += r.found;
            t.commands += r.commands;
            t.noCommand += r.noCommand;
            t.utterances += r.utterances;
            t.onePause += r.onePause;
            t.onePauseSplit += r.onePauseSplit;
            if (name.find("dictation") != std::string::npos && (r.found != 1 || r.utterances != 1)) {
                ++t.dictationsSplit;
            }
            t.longestOverCommand = std::max(t.longestOverCommand, r.longestOverCommand);
            if (!entry.level.empty()) {
                // A room of one level counts as its own.
                const std::string level = entry.level == "-" ? entry.room : entry.level;
                t.foundPerLevel[level] += r.found;
                t.commandsPerLevel[level] += r.commands;
            }
        }
    }
    return totals;
}

// Twelve voices of two synthesizers, split by voice. Per half, with the
// shipped values: found, utterances without a command and dictations kept
// whole, at the shipped values' own figures (found at least, without a
// command at most); and counting the minimum speech from the onset must
// find more on the half it was not tuned on, too. One case per half, so the
// two run side by side.
void ExpectFloors(const char* list, int minFound, int maxNoCommand) {
    Params fromStartBuffer = Shipped();
    fromStartBuffer.speech.fromOnset = false;
    const std::vector<HalfTotals> both = RunHalf(list, {Shipped(), fromStartBuffer});
    const HalfTotals& t = both[0];
    const HalfTotals& before = both[1];
    SCOPED_TRACE(std::string(list) + ": " + std::to_string(t.found) + "/" + std::to_string(t.commands) +
                 " found, " + std::to_string(t.noCommand) + " of " + std::to_string(t.utterances) +
                 " without a command; from the start buffer " + std::to_string(before.found) + " found");
    EXPECT_EQ(t.commands, 486);
    EXPECT_GE(t.found, minFound);
    EXPECT_GT(t.found, before.found);
    EXPECT_LE(t.noCommand, maxNoCommand);
    EXPECT_EQ(t.dictationsSplit, 0);
    // No utterance outlasts its command by more than 1.5 s, not even where
    // others' talk started it and the speaker's command joined it (2.2 s
    // without starting again where the command rose).
    EXPECT_LE(t.longestOverCommand, 1.5);
}

TEST(SegmentationQuality, TheTuningHalfOfTheVoicesCorpus) { ExpectFloors("tuning.txt", 483, 6); }
TEST(SegmentationQuality, TheCheckHalfOfTheVoicesCorpus) { ExpectFloors("check.txt", 483, 4); }

// Real recorded speakers (four in the tuning half, three in the check
// half, by speaker) and a Korean voice of one-word commands, in the same
// kinds of room, with the shipped values: at least the figures they reach
// today, found and without a command. No sound of the sounds rooms is sent
// (telephone tones below 700 Hz among them); what is left without a command
// is others' talk.
void ExpectRealFloors(const char* list, int commands, int minFound, int maxNoCommand) {
    const HalfTotals t = RunHalf(list, {Shipped()})[0];
    SCOPED_TRACE(std::string(list) + ": " + std::to_string(t.found) + "/" + std::to_string(t.commands) +
                 " found, " + std::to_string(t.noCommand) + " of " + std::to_string(t.utterances) +
                 " without a command");
    EXPECT_EQ(t.commands, commands);
    EXPECT_GE(t.found, minFound);
    EXPECT_LE(t.noCommand, maxNoCommand);
}

TEST(SegmentationQuality, RealSpeakersTuningHalf) { ExpectRealFloors("real_tuning.txt", 200, 196, 7); }
TEST(SegmentationQuality, RealSpeakersCheckHalf) { ExpectRealFloors("real_check.txt", 150, 150, 6); }
TEST(SegmentationQuality, KoreanOneWordCommands) {
    ExpectRealFloors("ko_tuning.txt", 50, 50, 4);
    ExpectRealFloors("ko_check.txt", 50, 48, 1);
}

// The differential test: the core against the event streams recorded over
// every session of each list, with the shipped values and with each rule
// off (tests/data/segmenter_streams, written by the quality tool's --streams
// mode). Reshaping the core must keep every event of every stream; a change
// meant to cut differently records the streams again, and its commit says
// what moved. A session made differently (its fingerprint) is told apart
// from a core that cuts differently.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first event where two streams part, for the failure's message.
std::string FirstDifference(const std::string& got, const std::string& want) {
    std::istringstream a(got), b(want);
    std::string x, y;
    while (true) {
        const bool moreA = static_cast<bool>(a >> x), moreB = static_cast<bool>(b >> y);
        if (!moreA && !moreB) return "the same";
        if (!moreA || !moreB || x != y) return "now " + (moreA ? x : "nothing") + ", recorded " + (moreB ? y : "nothing");
    }
}

// Seventeen configurations over every session: under AddressSanitizer the
// small Korean halves alone took two minutes each and the noisy-room halves
// would pass the case timeout. The core is deterministic, so the plain build
// holds the streams; the sanitizers still run the core's own cases, the
// quality floors above and the segmenter's fuzz target.
void ExpectRecordedStreams(const std::string& list) {
    if (KOVA_SANITIZED) GTEST_SKIP() << "the plain build holds the recorded streams";
    const std::string shippedPath = std::string(KOVA_SOURCE_DIR) + "/cfg/kova_config.json";
    const std::string streams = std::string(KOVA_SOURCE_DIR) + "/tests/data/segmenter_streams/" + list + ".streams";
    const auto configurations = quality::StreamConfigurations(shippedPath);
    const auto recorded = quality::ReadStreamFile(streams);
    std::vector<std::string> names;
    for (const quality::ListedSession& s : quality::ReadSessionList(std::string(KOVA_ROOMS_DIR) + "/" + list + ".txt")) {
        names.push_back(s.name);
    }
    ASSERT_FALSE(names.empty()) << list << ".txt is missing or empty";
    ASSERT_EQ(names.size(), recorded.size()) << "the list and " << streams << " hold different sessions";
    const std::string again = "; if the sessions were meant to change, record the streams again: segmentation_quality "
                              "MODEL ROOMS_DIR --config cfg/kova_config.json --streams tests/data/segmenter_streams";
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(names[i], recorded[i].first) << streams << " is of other sessions" << again;
        quality::Session session(KOVA_VAD_MODEL, KOVA_ROOMS_DIR, names[i]);
        const std::vector<std::string> got = Lines(quality::StreamBlock(session, configurations));
        const std::vector<std::string> want = Lines(recorded[i].second);
        ASSERT_EQ(got.front(), want.front()) << "the session was made differently" << again;
        ASSERT_EQ(got.size(), want.size()) << names[i] << ": other configurations than recorded";
        for (std::size_t c = 1; c < got.size(); ++c) {
            EXPECT_TRUE(got[c] == want[c]) << names[i] << ", " << configurations[c - 1].first << ": "
                                           << FirstDifference(got[c].substr(got[c].find(' ') + 1),
                                                              want[c].substr(want[c].find(' ') + 1));
        }
    }
}

TEST(SegmenterStreams, TheNamedSessions) { ExpectRecordedStreams("sessions"); }
TEST(SegmenterStreams, TheTuningHalfOfTheVoicesCorpus) { ExpectRecordedStreams("tuning"); }
TEST(SegmenterStreams, TheCheckHalfOfTheVoicesCorpus) { ExpectRecordedStreams("check"); }
TEST(SegmenterStreams, RealSpeakersTuningHalf) { ExpectRecordedStreams("real_tuning"); }
TEST(SegmenterStreams, RealSpeakersCheckHalf) { ExpectRecordedStreams("real_check"); }
TEST(SegmenterStreams, KoreanTuningHalf) { ExpectRecordedStreams("ko_tuning"); }
TEST(SegmenterStreams, KoreanCheckHalf) { ExpectRecordedStreams("ko_check"); }
TEST(SegmenterStreams, RealSpeechTuningHalfOfTheNoisyRooms) { ExpectRecordedStreams("room_real_tuning"); }
TEST(SegmenterStreams, RealSpeechCheckHalfOfTheNoisyRooms) { ExpectRecordedStreams("room_real_check"); }
TEST(SegmenterStreams, SyntheticTuningHalfOfTheNoisyRooms) { ExpectRecordedStreams("room_synth_tuning"); }
TEST(SegmenterStreams, SyntheticCheckHalfOfTheNoisyRooms) { ExpectRecordedStreams("room_synth_check"); }
TEST(SegmenterStreams, KoreanTuningHalfOfTheNoisyRooms) { ExpectRecordedStreams("room_ko_tuning"); }
TEST(SegmenterStreams, KoreanCheckHalfOfTheNoisyRooms) { ExpectRecordedStreams("room_ko_check"); }
// The room's noise over the whole recording (make_noisy_room_sessions.py):
// real conversational speech and the Asterisk speakers, synthetic voices
// and the Korean commands, split by speaker, each in six kinds of noise at
// 35, 25 and 15 dB below the speech, across a reverberant room and moving
// 8 dB either way. The floors are the shipped values' figures at each noise
// level (the far and moving rooms on their own), found at least, and the
// list's utterances without a command and its split phrases with one pause
// inside (two words or pieces; the session's .pauses file says where) at most.
struct LevelFloor {
    const char* level;
    int minFound;
};

// Under a sanitizer these four lists would take six minutes of CPU for the
// same figures the plain build holds (the segmenter is deterministic); the
// sanitizers still run every rule over the lists above.
struct RoomCeilings {
    int noCommand;
    int onePauseSplit;
};

void ExpectRoomFloors(const char* list, int commands, const std::vector<LevelFloor>& floors, RoomCeilings most) {
    if (KOVA_SANITIZED) GTEST_SKIP() << "the plain build holds these figures";
    const HalfTotals t = RunHalf(list, {Shipped()})[0];
    std::string perLevel;
    for (const auto& [level, found] : t.foundPerLevel) {
        perLevel += " " + level + " " + std::to_string(found) + "/" + std::to_string(t.commandsPerLevel.at(level)) + ";";
    }
    SCOPED_TRACE(std::string(list) + ": " + std::to_string(t.found) + "/" + std::to_string(t.commands) + " found (" +
                 perLevel + " ), " + std::to_string(t.noCommand) + " of " + std::to_string(t.utterances) +
                 " without a command, " + std::to_string(t.onePauseSplit) + " of " + std::to_string(t.onePause) +
                 " one-pause phrases split");
    EXPECT_EQ(t.commands, commands);
    EXPECT_EQ(t.foundPerLevel.size(), floors.size());
    for (const LevelFloor& f : floors) {
        const auto found = t.foundPerLevel.find(f.level);
        EXPECT_GE(found == t.foundPerLevel.end() ? -1 : found->second, f.minFound) << "at " << f.level;
    }
    EXPECT_LE(t.noCommand, most.noCommand);
    EXPECT_LE(t.onePauseSplit, most.onePauseSplit);
}

TEST(SegmentationQuality, RealSpeechTuningHalfOfTheNoisyRooms) {
    ExpectRoomFloors("room_real_tuning.txt", 640, {{"35", 182}, {"25", 168}, {"15", 144}, {"far", 18}, {"moving", 30}}, {66, 50});
}
TEST(SegmentationQuality, RealSpeechCheckHalfOfTheNoisyRooms) {
    ExpectRoomFloors("room_real_check.txt", 640, {{"35", 179}, {"25", 167}, {"15", 141}, {"far", 20}, {"moving", 30}}, {56, 47});
}
TEST(SegmentationQuality, SyntheticVoicesOfTheNoisyRooms) {
    ExpectRoomFloors("room_synth_tuning.txt", 320, {{"35", 77}, {"25", 65}, {"15", 59}, {"far", 6}, {"moving", 12}}, {26, 60});
    ExpectRoomFloors("room_synth_check.txt", 320, {{"35", 75}, {"25", 66}, {"15", 61}, {"far", 10}, {"moving", 11}}, {18, 61});
}
TEST(SegmentationQuality, KoreanCommandsOfTheNoisyRooms) {
    ExpectRoomFloors("room_ko_tuning.txt", 160, {{"35", 44}, {"25", 43}, {"15", 43}, {"far", 6}, {"moving", 7}}, {1, 0});
    ExpectRoomFloors("room_ko_check.txt", 160, {{"35", 46}, {"25", 46}, {"15", 46}, {"far", 5}, {"moving", 8}}, {0, 0});
}

}  // namespace
}  // namespace kova
