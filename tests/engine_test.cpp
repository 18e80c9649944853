// The whole engine as a host uses it, with real components: speech made by
// espeak-ng replayed through the WAV device, the real voice-activity model,
// a real HTTP server on loopback, the English test vocabulary.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "audio/segmentation_keys.h"
#include "common/daily_log.h"
#include "common/wav_file.h"
#include "common/json.h"
#include "kova/kova_api.h"
#include "engine/kova_dll.h"
#include "platform/event.h"
#include "platform/wav_replay_source.h"
#include "platform/thread.h"
#include "common/audio_format.h"
#include "common/base64.h"
#include "support/config_fixture.h"
#include "support/delete_engine.h"
#include "support/environment.h"
#include "support/faulty_source.h"
#include "support/recording_console.h"
#include "support/scripted_server.h"
#include "support/scripted_source.h"
#include "support/test_pki.h"
#include "support/tls_front.h"
#include "support/wait.h"
#include "support/wav_fixture.h"
#ifndef _WIN32
#include "support/silent_name_service.h"
#endif
#include "segmentation_quality.h"

namespace kova {
namespace {

using test::ScriptedServer;

// What the host's callbacks saw. Callbacks are process-wide plain functions.
struct Seen {
    std::atomic<int> starts{0}, ends{0}, results{0}, timeOvers{0};
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> published;
    std::string sequence;  // S speech-start, E speech-end, R result
    KovaCliInt* engine = nullptr;
    std::atomic<int> stopFromCallback{0};
    bool stopInStartCallback = false;
    int endCallbackMs = 0;  // how long the speech-end callback takes
    std::vector<std::pair<int, std::string>> outcomes;  // O in the sequence
};
Seen* seen = nullptr;

void Mark(char c) {
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->sequence += c;
}
void OnSpeechStart() {
    Mark('S');
    ++seen->starts;
    if (seen->stopInStartCallback) seen->stopFromCallback = stop_e(seen->engine);
}
void OnSpeechEnd() {
    Mark('E');
    ++seen->ends;
    if (seen->endCallbackMs > 0) platform::SleepMs(static_cast<uint32_t>(seen->endCallbackMs));
}
void OnTimeOver() { ++seen->timeOvers; }
void OnOutcome(int outcome, const char* detail) {
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->sequence += 'O';
    seen->outcomes.emplace_back(outcome, detail);
}
void OnResult() {
    Mark('R');
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->published.emplace_back(getHyp_e(seen->engine), getCmd_e(seen->engine));
    ++seen->results;
}

// Whether callbacks came in step: each start followed by one end before the
// next start, a result only right after an end. Outcomes (O), which a test
// may also register, are checked by OutcomesInStep.
bool InStep(std::string sequence) {
    sequence.erase(std::remove(sequence.begin(), sequence.end(), 'O'), sequence.end());
    char expect = 'S';  // S, then E, then S or R
    for (char c : sequence) {
        if (expect == 'S' && c == 'S') expect = 'E';
        else if (expect == 'E' && c == 'E') expect = 'R';
        else if (expect == 'R' && c == 'R') expect = 'S';
        else if (expect == 'R' && c == 'S') expect = 'E';
        else return false;
    }
    return true;
}

// Whether every speech-end is followed by exactly one outcome before
// anything else, and every result comes right after an outcome.
bool OutcomesInStep(const std::string& sequence) {
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        if (sequence[i] == 'E' && (i + 1 >= sequence.size() || sequence[i + 1] != 'O')) return false;
        if (sequence[i] == 'O' && (i == 0 || sequence[i - 1] != 'E')) return false;
        if (sequence[i] == 'R' && (i == 0 || sequence[i - 1] != 'O')) return false;
    }
    return true;
}

std::string Speech(const char* name) { return std::string(KOVA_SPEECH_DIR) + "/" + name; }

// The PCM bytes a request carried.
std::string RequestPcm(const std::string& request) {
    const Json body = Json::parse(request.substr(request.find("\r\n\r\n") + 4));
    std::string pcm;
    EXPECT_TRUE(Base64Decode(body["pcmorfile"].get<std::string>(), pcm));
    return pcm;
}

// Where in a replayed session (followed by the silence the replay gives
// after its end) a request's audio lies, when it is one stretch of it that
// holds some of the session's sound; npos otherwise: audio from two places
// (two utterances, or the ring's older contents), or nothing but silence.
std::size_t StretchOf(const std::string& pcm, const std::string& session) {
    if (pcm.find_first_not_of('\0') == std::string::npos) return std::string::npos;
    const std::string played = session + std::string(60 * kBytesPerSecond, '\0');
    const std::size_t at = played.find(pcm);
    return at != std::string::npos && at % 2 == 0 && at < session.size() ? at : std::string::npos;
}

std::string SessionBytes(const char* name) {
    std::vector<int16_t> samples;
    std::string error;
    EXPECT_TRUE(ReadWavFile(Speech(name), samples, error)) << error;
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

// Every request's audio is one stretch of the session, each after the one
// before: the bytes sent are the bytes said, one utterance at a time.
void ExpectEachRequestIsItsOwnUtterance(const std::vector<std::string>& requests, const std::string& session) {
    std::string sizes;  // kept in the test's report, to compare runs
    for (const std::string& request : requests) sizes += std::to_string(RequestPcm(request).size()) + " ";
    ::testing::Test::RecordProperty("request_pcm_bytes", sizes);
    std::size_t after = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1) + " of " + std::to_string(requests.size()));
        const std::string pcm = RequestPcm(requests[i]);
        const std::size_t at = StretchOf(pcm, session);
        ASSERT_NE(at, std::string::npos) << pcm.size() << " bytes that are not one stretch of what was said";
        EXPECT_GE(at, after) << "overlaps the utterance before";
        after = at + pcm.size();
    }
}

using test::WaitUntil;

std::string Reply(const std::string& text) { return ScriptedServer::HttpReply(200, Json{{"text", text}}.dump()); }

std::vector<int16_t> Samples(const std::string& path) {
    std::vector<int16_t> samples;
    std::string error;
    EXPECT_TRUE(ReadWavFile(path, samples, error)) << error;
    return samples;
}

void WriteSession(const char* name, const std::vector<int16_t>& session) { test::WriteWav(name, session); }

// The loudest 0.3 s of the command, alone, then the command itself.
std::vector<int16_t> BurstThenCommand() {
    const std::vector<int16_t> command = Samples(Speech("one_command.wav"));
    std::size_t loudest = 0;
    double best = 0;
    for (std::size_t at = 0; at + 4800 <= command.size(); at += 800) {
        double sum = 0;
        for (std::size_t i = at; i < at + 4800; ++i) sum += static_cast<double>(command[i]) * command[i];
        if (sum > best) best = sum, loudest = at;
    }
    std::vector<int16_t> session(16000, 0);
    session.insert(session.end(), command.begin() + static_cast<long>(loudest),
                   command.begin() + static_cast<long>(loudest + 4800));
    session.insert(session.end(), 24000, 0);
    session.insert(session.end(), command.begin(), command.end());
    session.insert(session.end(), 16000, 0);
    return session;
}

// A stretch of a voices-corpus session, then a pause and the command.
std::vector<int16_t> RoomThenCommand(const char* room, int fromSecond, int toSecond) {
    const std::vector<int16_t> recorded = Samples(std::string(KOVA_ROOMS_DIR) + "/" + room + ".wav");
    const std::vector<int16_t> command = Samples(Speech("one_command.wav"));
    std::vector<int16_t> session(fromSecond == 0 ? 0 : 24000, 0);
    session.insert(session.end(), recorded.begin() + fromSecond * 16000, recorded.begin() + toSecond * 16000);
    session.insert(session.end(), 16000, 0);
    session.insert(session.end(), command.begin(), command.end());
    session.insert(session.end(), 16000, 0);
    return session;
}

// A real alarm clock (13.0 to 17.0 s of that session: the alarm from
// 13.58 s, no command), then the command.
std::vector<int16_t> AlarmThenCommand() { return RoomThenCommand("esp_us_sounds", 13, 17); }

// The shipped segmentation values into config; without the model's input
// level when modelLevel is false (the model then takes the alarm above for
// speech, and the tone rule is what keeps it back).
void UseShippedSegmentation(Json& config, bool modelLevel) {
    std::ifstream shipped(std::string(KOVA_SOURCE_DIR) + "/cfg/kova_config.json");
    const Json values = Json::parse(shipped);
    const std::vector<std::string> levelKeys = RuleKeys("model_level");
    for (const auto& [key, value] : values.items()) {
        if (!FindSegmentationKey(key)) continue;
        if (!modelLevel && std::find(levelKeys.begin(), levelKeys.end(), key) != levelKeys.end()) continue;
        config[key] = value;
    }
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        seen = &state;
        SetSpeechStartEventCallback(OnSpeechStart);
        SetSpeechEndEventCallback(OnSpeechEnd);
        SetTimeOverCallback(OnTimeOver);
        SetEventCallback(OnResult);
        config = test::ValidConfig();
        config["asr_server_port"] = std::to_string(server.Port());
        config["vad_energy_th"] = 3.0;
        config["vad_min_silence_duration_msec"] = 500;
        config["asr_wait_time_sec"] = 30;
        Play("none");
    }
    void TearDown() override {
        test::DeleteEngine(state.engine);
        SetOutcomeCallback(nullptr);
        seen = nullptr;
    }
    // Chooses the device for the next engine: "none" or a speech file.
    void Play(const std::string& file, double speed = 4) {
        test::SetEnv("KOVA_AUDIO_DEVICE", file == "none" ? "none" : ("file:" + Speech(file.c_str())));
        test::SetEnv("KOVA_AUDIO_SPEED", std::to_string(speed));
    }
    KovaCliInt* Create() {
        test::WriteConfig(config);
        test::WriteVocabulary("clinic-a");
        state.engine = KovaCliNew();
        return state.engine;
    }
    // Plays a session made by the test until the server's "open the chart"
    // is published; what the console printed meanwhile.
    struct Played {
        bool published = false;
        std::string out, err;
    };
    Played PlayUntilAResult(const std::string& wav) {
        server.Answer(Reply("open the chart"));
        test::SetEnv("KOVA_AUDIO_DEVICE", "file:" + wav);
        test::SetEnv("KOVA_AUDIO_SPEED", "4");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        KovaCliInt* engine = Create();
        Played played;
        EXPECT_EQ(start_e(engine), 1);
        played.published = WaitUntil([&] { return state.results >= 1; });
        EXPECT_NE(stop_e(engine), 0);
        played.out = testing::internal::GetCapturedStdout();
        played.err = testing::internal::GetCapturedStderr();
        return played;
    }

    // Stops, then deletes, an engine whose exchange is in flight with a
    // server (or a name service) that never answers: each returns within
    // about a second, and the utterance gets the STOPPED outcome.
    void StopAndDeleteReturnWithinABound() {
        config["asr_timeout_sec"] = 20;
        SetOutcomeCallback(OnOutcome);
        Play("one_command.wav");
        KovaCliInt* engine = Create();
        ASSERT_EQ(start_e(engine), 1);
        ASSERT_TRUE(WaitUntil([&] { return state.ends >= 1; }));
        platform::SleepMs(300);  // the exchange is under way
        auto began = std::chrono::steady_clock::now();
        EXPECT_NE(stop_e(engine), 0);
        const auto stopped = std::chrono::steady_clock::now() - began;
        EXPECT_LT(stopped, std::chrono::seconds(2)) << "a bound on a hang, not a speed target";
        EXPECT_EQ(state.results, 0);
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            ASSERT_EQ(state.outcomes.size(), 1u);
            EXPECT_EQ(state.outcomes[0].first, KOVA_OUTCOME_STOPPED) << state.outcomes[0].second;
        }
        test::DeleteEngine(engine);

        engine = Create();  // the replay starts again from its beginning
        ASSERT_EQ(start_e(engine), 1);
        ASSERT_TRUE(WaitUntil([&] { return state.ends >= 2; }));
        platform::SleepMs(300);
        began = std::chrono::steady_clock::now();
        test::DeleteEngine(engine);
        state.engine = nullptr;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
        std::printf("stop took %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(stopped).count()));
    }

    test::ScratchDir dir;
    ScriptedServer server;
    Json config;
    Seen state;
};

TEST_F(Engine, StopAndDeleteReturnWithinABoundAgainstASilentServer) {
    server.Misbehave(ScriptedServer::Behaviour::NeverAnswer);
    StopAndDeleteReturnWithinABound();
}

#ifndef _WIN32
TEST_F(Engine, StopAndDeleteReturnWithinABoundAgainstASilentNameService) {
    KOVA_RUN_UNDER_SILENT_NAME_SERVICE();
    config["asr_server_ip"] = test::kSilentName;
    StopAndDeleteReturnWithinABound();
}
#endif

TEST_F(Engine, SpeechInCommandsOut) {
    server.AnswerInTurn({Reply("open the chart"), Reply("next 3"), Reply("Hello assistant, close the chart. 50% done")});
    Play("three_commands.wav");
    KovaCliInt* engine = Create();
    ASSERT_EQ(start_e(engine), 1);
    ASSERT_TRUE(WaitUntil([&] { return state.results >= 3; })) << state.results << " results";
    EXPECT_NE(stop_e(engine), 0);

    EXPECT_EQ(state.starts, 3);
    EXPECT_EQ(state.ends, 3);
    EXPECT_EQ(state.results, 3);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"open the chart", R"({"cmd_1":"Open","obj_1":"Chart"})"},
        {"next 3", R"({"cmd_1":"Next","num_1":"3"})"},
        {"Hello assistant, close the chart. 50 done", R"({"call":"Call","cmd_1":"Close","obj_1":"Chart","num_1":"50"})"},
    };
    EXPECT_EQ(state.published, expected);

    // Each request carried exactly the audio of its saved WAV file, and
    // each file holds a whole command (each lasts about a second).
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string wav = test::ReadFile("log/wav/recorded_00" + std::to_string(i) + ".wav");
        ASSERT_GT(wav.size(), 44u);
        const Json body = Json::parse(requests[i].substr(requests[i].find("\r\n\r\n") + 4));
        std::string pcm;
        ASSERT_TRUE(Base64Decode(body["pcmorfile"].get<std::string>(), pcm));
        EXPECT_EQ(pcm, wav.substr(44));
        const double seconds = (wav.size() - 44) / 32000.0;
        EXPECT_GT(seconds, 1.2);
        EXPECT_LT(seconds, 6.0);
    }

    std::string logText;
    for (const auto& entry : std::filesystem::directory_iterator("log")) {
        if (entry.is_regular_file()) logText += test::ReadFile(entry.path());
    }
    EXPECT_NE(logText.find(test::TextLines(
                  "KOVA: <pateint id> P1 <text> open the chart <cmd> {\"cmd_1\":\"Open\",\"obj_1\":\"Chart\"}\n")),
              std::string::npos)
        << logText;
    EXPECT_NE(logText.find("<text> Hello assistant, close the chart. 50 done <cmd> "), std::string::npos);
    EXPECT_EQ(std::count(logText.begin(), logText.end(), '\n'), 14)
        << "the device heard, 3 starts, 3 ends, 3 results, 3 timing lines, the device stopped:\n" << logText;
    const std::regex timing(R"(KOVA: timing: utterance=\d+\.\d\ds sent=\d+ms reply=\d+ms parsed=\d+ms published=\d+ms total=\d+ms)");
    EXPECT_EQ(std::distance(std::sregex_iterator(logText.begin(), logText.end(), timing), std::sregex_iterator()), 3)
        << logText;
}

TEST_F(Engine, OverTlsAnImpostorGetsNoAudioAndTheRealServerGetsTheNextCommands) {
    test::MakeTestPki(dir.path.string());
    // The first connection meets a certificate from another CA, the
    // following ones the server's own.
    test::TlsFront front(server.Port(), "impostor.pem", "impostor.key");
    front.ServeInTurn({{"impostor.pem", "impostor.key"}, {"server.pem", "server.key"}});
    server.AnswerInTurn({Reply("next 3"), Reply("close the chart")});
    config["asr_server_port"] = std::to_string(front.Port());
    config["asr_server_tls"] = true;
    config["asr_server_ca_file"] = "ca.pem";
    Play("three_commands.wav");
    KovaCliInt* engine = Create();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(start_e(engine), 1);
    const bool published = WaitUntil([&] { return state.results >= 2; });
    platform::SleepMs(300);
    EXPECT_NE(stop_e(engine), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(published) << out << err;

    EXPECT_NE(err.find("exception: TLS handshake with 127.0.0.1:" + std::to_string(front.Port()) +
                       ": certificate verify failed (SSL routines) (unable to get local issuer certificate)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(out.find("KOVA: ** Error - run server asr "), std::string::npos) << out;
    EXPECT_EQ(state.ends, 3);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"next 3", R"({"cmd_1":"Next","num_1":"3"})"},
        {"close the chart", R"({"cmd_1":"Close","obj_1":"Chart"})"},
    };
    EXPECT_EQ(state.published, expected);
    // The impostor's connection never reached the server behind it.
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(front.Handshakes(), 2);
}

// A command said in two pieces: when the first piece's text holds no
// command and the next piece starts within the window after it, the next
// request carries both pieces' audio as one stretch of what was said, and
// each piece still gets its own result, in order. A first piece that holds
// a command, or a next one that comes later, is sent on its own.
TEST_F(Engine, ThePieceAfterOneWithoutACommandIsSentWithIt) {
    // The command without the file's silence either side; the second piece
    // is its mirror image (the same sound, other bytes), so each request
    // is found where it was said.
    std::vector<int16_t> command = Samples(Speech("one_command.wav"));
    const auto loud = [](int16_t v) { return std::abs(static_cast<int>(v)) > 300; };
    command.erase(command.begin(), std::find_if(command.begin(), command.end(), loud));
    command.erase(std::find_if(command.rbegin(), command.rend(), loud).base(), command.end());
    std::vector<int16_t> mirrored;
    for (const int16_t v : command) mirrored.push_back(static_cast<int16_t>(-std::max<int>(v, -32767)));
    struct Row {
        const char* name;
        const char* firstText;
        int gapMs;
        bool joined;
    };
    const Row rows[] = {
        {"no command, then soon more speech", "front", 650, true},
        {"a command, then soon more speech", "open the chart", 650, false},
        {"no command, then more speech later", "front", 1500, false},
    };
    // (two buffers more than the first row needs: the model may score a
    // buffer apart on another platform)
    config["asr_join_window_msec"] = 400;
    SetOutcomeCallback(OnOutcome);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int16_t> session(16000, 0);
        session.insert(session.end(), command.begin(), command.end());
        session.insert(session.end(), static_cast<std::size_t>(row.gapMs) * 16, 0);
        session.insert(session.end(), mirrored.begin(), mirrored.end());
        session.insert(session.end(), 16000, 0);
        test::WriteWav("pieces.wav", session);
        const std::string said(reinterpret_cast<const char*>(session.data()), session.size() * 2);

        ScriptedServer pieces;
        pieces.AnswerInTurn({Reply(row.firstText), Reply("left")});
        config["asr_server_port"] = std::to_string(pieces.Port());
        test::SetEnv("KOVA_AUDIO_DEVICE", "file:pieces.wav");
        state.starts = state.ends = state.results = 0;
        state.published.clear();
        state.outcomes.clear();
        state.sequence.clear();
        testing::internal::CaptureStdout();
        KovaCliInt* engine = Create();
        ASSERT_EQ(start_e(engine), 1);
        const bool both = WaitUntil([&] { return state.results >= 2; });
        EXPECT_NE(stop_e(engine), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        test::DeleteEngine(engine);
        state.engine = nullptr;
        ASSERT_TRUE(both) << state.results << " results\n" << out;

        ASSERT_EQ(state.published.size(), 2u);
        EXPECT_EQ(state.published[0].first, row.firstText);
        EXPECT_EQ(state.published[1].first, "left");
        const std::vector<std::string> requests = pieces.Requests();
        ASSERT_EQ(requests.size(), 2u);
        const std::string first = RequestPcm(requests[0]), next = RequestPcm(requests[1]);
        const std::size_t firstAt = StretchOf(first, said), nextAt = StretchOf(next, said);
        ASSERT_NE(firstAt, std::string::npos);
        ASSERT_NE(nextAt, std::string::npos) << "the next request is one stretch of what was said";
        if (row.joined) {
            EXPECT_EQ(nextAt, firstAt) << "it begins where the first piece does";
            EXPECT_GE(next.size(), first.size() + command.size() * 2) << "and holds the next piece";
            EXPECT_NE(out.find("sent with the one before"), std::string::npos) << out;
        } else {
            EXPECT_GT(nextAt, firstAt) << "its own audio only";
            EXPECT_EQ(out.find("sent with the one before"), std::string::npos) << out;
        }
        // The saved file is what was sent.
        EXPECT_EQ(test::ReadFile("log/wav/recorded_001.wav").substr(44), next);
        std::lock_guard<std::mutex> lock(state.mutex);
        EXPECT_TRUE(OutcomesInStep(state.sequence)) << state.sequence;
        ASSERT_EQ(state.outcomes.size(), 2u);
        EXPECT_EQ(state.outcomes[0].first, std::string(row.firstText) == "front" ? KOVA_OUTCOME_UNDERSTOOD_NOTHING
                                                                                : KOVA_OUTCOME_RECOGNISED);
    }
}

TEST_F(Engine, StartAndStopFollowTheLifecycle) {
    KovaCliInt* engine = Create();
    testing::internal::CaptureStdout();
    EXPECT_EQ(start_e(engine), 1) << "a start right after creation is honoured";
    EXPECT_EQ(start_e(engine), 0);
    EXPECT_EQ(stop_e(engine), platform::kWaitTimeout);
    EXPECT_EQ(stop_e(engine), platform::kWaitTimeout) << "stop of an idle engine returns at once";
    EXPECT_EQ(start_e(engine), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("KOVA: Still Running\n"), std::string::npos) << out;
    // Deleting it while it listens ends both threads (TearDown).
}

// stop_e returns once capture has closed the device, so a start right after
// it is always honoured.
TEST_F(Engine, StopThenStartAtOnceIsAlwaysHonoured) {
    Play("one_command.wav", 0.5);  // a buffer every 100 ms
    KovaCliInt* engine = Create();
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(start_e(engine), 1) << "round " << round;
        platform::SleepMs(round % 4 * 20);
        EXPECT_EQ(stop_e(engine), platform::kWaitTimeout);
    }
}

// A stop while a command is being spoken, then a start: the command under
// way ends for the host (its speech-end, no result), and what is sent after
// the start is only what was said after it, never the ring's older audio.
TEST_F(Engine, AStopDuringSpeechThenAStartSendsOnlyWhatWasSaidAfter) {
    server.Answer(Reply("next patient"));
    Play("three_commands.wav", 2);
    KovaCliInt* engine = Create();
    testing::internal::CaptureStderr();
    ASSERT_EQ(start_e(engine), 1);
    ASSERT_TRUE(WaitUntil([&] { return state.starts >= 1; }));
    EXPECT_EQ(stop_e(engine), platform::kWaitTimeout);
    const int endsAtStop = state.ends;
    EXPECT_EQ(endsAtStop, state.starts.load()) << "the command under way got its end";
    EXPECT_EQ(state.results, 0) << "and no result";
    ASSERT_EQ(start_e(engine), 1);
    const bool published = WaitUntil([&] { return state.results >= 2; });
    EXPECT_EQ(stop_e(engine), platform::kWaitTimeout);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(published) << state.sequence << "\n" << err;
    EXPECT_NE(err.find("dropped: listening stopped before it ended"), std::string::npos) << err;
    EXPECT_TRUE(InStep(state.sequence)) << state.sequence;
    EXPECT_EQ(state.starts, state.ends) << state.sequence;
    ExpectEachRequestIsItsOwnUtterance(server.Requests(), SessionBytes("three_commands.wav"));
}

// A host whose speech-end callback takes 600 ms while the next commands
// arrive: each request still carries exactly one utterance, and the
// callbacks stay paired.
TEST_F(Engine, ASlowSpeechEndCallbackNeverMixesUtterances) {
    server.Answer(Reply("next patient"));
    state.endCallbackMs = 600;
    Play("three_commands.wav", 4);
    KovaCliInt* engine = Create();
    testing::internal::CaptureStderr();
    ASSERT_EQ(start_e(engine), 1);
    WaitUntil([&] { return state.results >= 3; }, 8000);
    EXPECT_EQ(stop_e(engine), platform::kWaitTimeout);
    const std::string err = testing::internal::GetCapturedStderr();
    const auto requests = server.Requests();
    EXPECT_GE(requests.size(), 2u) << err;
    EXPECT_EQ(static_cast<int>(requests.size()) + test::Occurrences(err, "lost: recognition was still busy"), 3)
        << "every command sent or said to be lost\n" << err;
    EXPECT_TRUE(InStep(state.sequence)) << state.sequence;
    EXPECT_EQ(state.starts, state.ends) << state.sequence;
    ExpectEachRequestIsItsOwnUtterance(requests, SessionBytes("three_commands.wav"));
}

// The first exchange held for longer than the capture ring lasts (28 s of
// audio at this speed): the utterance waiting behind it is sent as it was
// said, not as what the ring holds by then.
TEST_F(Engine, AnUtteranceWaitingBehindASlowServerKeepsItsOwnAudio) {
    server.Answer(Reply("next patient"));
    server.Hold();
    Play("three_commands.wav", 4);
    KovaCliInt* engine = Create();
    testing::internal::CaptureStderr();
    ASSERT_EQ(start_e(engine), 1);
    ASSERT_TRUE(WaitUntil([&] { return server.RequestCount() >= 1; }));
    platform::SleepMs(7000);
    server.Release();
    const bool published = WaitUntil([&] { return state.results >= 2; });
    EXPECT_EQ(stop_e(engine), platform::kWaitTimeout);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(published) << err;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u) << err;
    ExpectEachRequestIsItsOwnUtterance(requests, SessionBytes("three_commands.wav"));
}

// How long the server takes to answer changes nothing the engine hears: a
// fast talker's session (0.45 s between commands), played in real time with
// the shipped segmentation, sends the same utterances, byte for byte, to a
// server that answers at once and to one that answers after 0.4 s, while the
// next command is already being spoken.
TEST_F(Engine, AServerThatAnswersLaterHearsTheSameUtterances) {
    SetOutcomeCallback(OnOutcome);
    UseShippedSegmentation(config, true);
    const std::string session = std::string(KOVA_ROOMS_DIR) + "/fl_awb_fast.wav";
    const std::size_t sessionMs = Samples(session).size() / (kSampleRate / 1000);
    std::vector<std::vector<std::string>> sent;
    for (const int delayMs : {0, 400}) {
        SCOPED_TRACE("answers after " + std::to_string(delayMs) + " ms");
        Seen run;
        seen = &run;
        ScriptedServer answering;
        answering.Answer(Reply("open the chart"));
        answering.DelayAnswers(delayMs);
        config["asr_server_port"] = std::to_string(answering.Port());
        test::SetEnv("KOVA_AUDIO_DEVICE", "file:" + session);
        test::SetEnv("KOVA_AUDIO_SPEED", "1");
        test::WriteConfig(config);
        test::WriteVocabulary("clinic-a");
        run.engine = KovaCliNew();
        ASSERT_NE(run.engine, nullptr);
        ASSERT_EQ(start_e(run.engine), 1);
        platform::SleepMs(static_cast<uint32_t>(sessionMs) + 1000);
        // Every start told has its outcome, and nothing is in flight.
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(run.mutex);
            return run.starts == run.ends && run.outcomes.size() == static_cast<std::size_t>(run.ends.load());
        }));
        EXPECT_NE(stop_e(run.engine), 0);
        test::DeleteEngine(run.engine);
        seen = &state;
        std::vector<std::string> pcm;
        for (const std::string& request : answering.Requests()) pcm.push_back(RequestPcm(request));
        ASSERT_GE(pcm.size(), 8u) << "most of the ten commands are sent";
        sent.push_back(pcm);
    }
    // Both are what the segmentation quality tool cuts from the session.
    const std::string shippedPath = std::string(KOVA_SOURCE_DIR) + "/cfg/kova_config.json";
    std::ifstream shipped(shippedPath);
    quality::Session tool(KOVA_VAD_MODEL, KOVA_ROOMS_DIR, "fl_awb_fast");
    sent.push_back(quality::ToolUtterances(tool, quality::ParamsFromConfig(Json::parse(shipped), shippedPath)));
    for (std::size_t run = 1; run < sent.size(); ++run) {
        SCOPED_TRACE(run == 1 ? "at once and after 0.4 s" : "at once and the quality tool");
        ASSERT_EQ(sent[0].size(), sent[run].size());
        for (std::size_t i = 0; i < sent[0].size(); ++i) {
            EXPECT_TRUE(sent[0][i] == sent[run][i])
                << "utterance " << i + 1 << ": " << sent[0][i].size() << " and " << sent[run][i].size() << " bytes";
        }
    }
}

// A host changing the language and the patient and probing the server from
// another thread while the engine listens and publishes: every call is safe
// (the thread sanitizer build runs this too), and every utterance is
// processed in one of the languages set (both have a vocabulary section).
TEST_F(Engine, SettersAndTheProbeFromAnotherThreadWhileListening) {
    server.Answer(Reply("next patient"));
    Play("three_commands.wav", 4);
    test::WriteConfig(config);
    test::WriteVocabulary("clinic-a");
    Json vocabulary = Json::parse(test::ReadFile("cfg/vocab.json"));
    vocabulary["ko"] = vocabulary["en"];
    test::WriteFile("cfg/vocab.json", vocabulary.dump());
    KovaCliInt* engine = state.engine = KovaCliNew();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(start_e(engine), 1);
    std::atomic<bool> listening{true};
    std::thread host([&] {
        for (int i = 0; listening; ++i) {
            setLang_e(engine, i % 2 ? "en" : "ko");
            engine->setPatientId(i % 2 ? "P-odd" : "P-even");
            EXPECT_NE(engine->getPatientId(), nullptr);
            EXPECT_NE(getLang_e(engine), nullptr);
            if (i % 10 == 0) engine->checkServer();
            platform::SleepMs(5);
        }
    });
    const bool published = WaitUntil([&] { return state.results >= 3; });
    listening = false;
    host.join();
    EXPECT_EQ(stop_e(engine), platform::kWaitTimeout);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(published) << state.sequence;
}

TEST_F(Engine, AnEngineThatIsNotConfiguredRefusesToStartAndGoesAway) {
    config.erase("lang");
    KovaCliInt* engine = Create();
    testing::internal::CaptureStdout();
    EXPECT_EQ(start_e(engine), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("KOVA: ** Not configured"), std::string::npos);
    EXPECT_NE(stop_e(engine), 0);
}

TEST_F(Engine, TimeOverFiresOnceWithoutAResult) {
    config["asr_wait_time_sec"] = 1;
    KovaCliInt* engine = Create();
    ASSERT_EQ(start_e(engine), 1);
    ASSERT_TRUE(WaitUntil([&] { return state.timeOvers >= 1; }, 10000));
    platform::SleepMs(1500);  // past the limit again: no second call
    EXPECT_EQ(state.timeOvers, 1);
}

// The idle time is the clock's milliseconds, not a count of waits, so a
// platform whose waits last longer than asked (a Windows timer tick) does
// not stretch the time-over. The clock here is scripted: the time-over
// comes when it reads 30 s of idle waiting, not before, and only once.
TEST_F(Engine, TimeOverFollowsTheClockAndFiresOnce) {
    test::WriteConfig(config);  // asr_wait_time_sec 30
    test::WriteVocabulary("clinic-a");
    std::atomic<int64_t> now{5000};
    auto engine = std::make_unique<KovaDll>(nullptr, SystemSeconds, KovaDll::BuildErrors::Throw,
                                            [&now] { return now.load(); });
    state.engine = engine.get();
    ASSERT_EQ(engine->start(), 1);
    platform::SleepMs(300);  // the worker waits idle: what the clock moves now counts
    now += 29900;
    platform::SleepMs(1500);  // the worker has looked at the clock since (it does at least once a second)
    EXPECT_EQ(state.timeOvers, 0) << "fired at 29.9 s";
    now += 100;
    EXPECT_TRUE(WaitUntil([&] { return state.timeOvers == 1; }, 3000)) << "no time-over at 30 s";
    now += 60000;
    platform::SleepMs(1500);
    EXPECT_EQ(state.timeOvers, 1);
    EXPECT_NE(engine->stop(), 0);
    state.engine = nullptr;
    engine.reset();
}

// A reply that comes within the stop's second is still published.
TEST_F(Engine, StopDuringATranscriptionReturnsAfterThePublication) {
    server.Answer(Reply("open the chart"));
    server.DelayAnswers(500);
    Play("one_command.wav");
    KovaCliInt* engine = Create();
    ASSERT_EQ(start_e(engine), 1);
    ASSERT_TRUE(WaitUntil([&] { return state.ends >= 1; }));
    EXPECT_EQ(state.results, 0);
    EXPECT_NE(stop_e(engine), 0);
    EXPECT_EQ(state.results, 1) << "stop_e returned before the utterance was published";
}

// A host that polls instead of registering a result callback reads every
// result through the getters, and the daily log has it too.
TEST_F(Engine, WithoutAResultCallbackAPollingHostReadsTheResult) {
    SetEventCallback(nullptr);
    server.Answer(Reply("open the chart"));
    Play("one_command.wav");
    KovaCliInt* engine = Create();
    ASSERT_EQ(start_e(engine), 1);
    const auto logged = [] {
        for (const auto& entry : std::filesystem::directory_iterator("log")) {
            if (entry.is_regular_file() && test::ReadFile(entry.path()).find("<cmd>") != std::string::npos) return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitUntil(logged));
    EXPECT_STREQ(getHyp_e(engine), "open the chart");
    EXPECT_STREQ(getCmd_e(engine), R"({"cmd_1":"Open","obj_1":"Chart"})");
}

TEST_F(Engine, FailedUtterancesAreReportedAndListeningGoesOn) {
    const struct {
        const char* name;
        bool serverDown;
        bool noVocabulary;
        const char* line;
    } rows[] = {
        {"unreachable server", true, false, "KOVA: ** Error - run server asr "},
        {"no vocabulary setting", false, true, "exception: [json.exception.type_error.302] type must be string, but is null"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        state.ends = 0;
        server.Answer(Reply("open the chart"));
        config = test::ValidConfig();
        config["asr_server_port"] = row.serverDown ? "1" : std::to_string(server.Port());
        config["vad_energy_th"] = 3.0;
        config["vad_min_silence_duration_msec"] = 500;
        if (row.noVocabulary) config.erase("asr_config_fn");
        Play("one_command.wav");
        test::DeleteEngine(state.engine);
        KovaCliInt* engine = Create();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_EQ(start_e(engine), 1);
        const bool ended = WaitUntil([&] { return state.ends >= 1; });
        platform::SleepMs(500);
        EXPECT_NE(stop_e(engine), 0) << "the worker is still listening";
        const std::string all = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        EXPECT_NE(all.find(row.line), std::string::npos) << all;
        EXPECT_EQ(state.results, 0);
    }
}

// What reaches the daily log and the console from outside (the server's
// text, the patient id) can never forge or redraw a line: its control
// characters are written escaped, every line of the log begins with its
// date, and one result is one line. A text holding NUL and a reply with two
// texts are server errors with nothing published: a host would otherwise
// read one text while the command came from another.
TEST_F(Engine, NoServerTextOrPatientIdCanForgeALogLine) {
    const std::string forged = "(20261218-09:00:00) KOVA: <pateint id> P-9999 <text> delete the chart <cmd> "
                               "{\"cmd_1\":\"Delete\"}";
    struct Row {
        const char* name;
        std::string body;       // the server's JSON
        std::string patientId;
        int outcome;
        std::string hyp;        // what getHyp_e reads after it
        std::string logNeedle;  // in the daily log
    };
    const Row rows[] = {
        {"line end in the text", Json{{"text", "open the chart\n" + forged}}.dump(), "P1", KOVA_OUTCOME_RECOGNISED,
         "open the chart\n" + forged, "<text> open the chart\\n(20261218-09:00:00) KOVA: <pateint id> P-9999"},
        {"carriage return in the text", Json{{"text", "delete the chart\ropen the chart"}}.dump(), "P1",
         KOVA_OUTCOME_RECOGNISED, "delete the chart\ropen the chart", "<text> delete the chart\\ropen the chart <cmd>"},
        {"terminal escapes in the text", Json{{"text", "\x1b[2J\x1b[1;1Hopen the chart\x07\xc2\x9b" "2K"}}.dump(), "P1",
         KOVA_OUTCOME_RECOGNISED, "\x1b[2J\x1b[1;1Hopen the chart\x07\xc2\x9b" "2K",
         "<text> \\x1b[2J\\x1b[1;1Hopen the chart\\x07\\u009b2K <cmd>"},
        {"line end in the patient id", Json{{"text", "open the chart"}}.dump(), "P1\n" + forged,
         KOVA_OUTCOME_RECOGNISED, "open the chart", "<pateint id> P1\\n(20261218-09:00:00) KOVA:"},
        {"NUL in the text", R"({"text":"hello\u0000open the chart"})", "P1", KOVA_OUTCOME_SERVER_ERROR, "",
         "KOVA: timing:"},
        {"two texts", R"({"text":"close the chart","text":"open the chart"})", "P1", KOVA_OUTCOME_SERVER_ERROR, "",
         "KOVA: timing:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScratchDir rowDir;
        ScriptedServer rowServer;
        Seen rowState;
        seen = &rowState;
        SetOutcomeCallback(OnOutcome);
        rowServer.Answer(ScriptedServer::HttpReply(200, row.body));
        Json rowConfig = config;
        rowConfig["asr_server_port"] = std::to_string(rowServer.Port());
        rowConfig["patient_id"] = row.patientId;
        config.swap(rowConfig);
        Play("one_command.wav");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        KovaCliInt* engine = Create();
        config.swap(rowConfig);
        rowState.engine = engine;
        ASSERT_EQ(start_e(engine), 1);
        const bool told = WaitUntil([&] {
            std::lock_guard<std::mutex> lock(rowState.mutex);
            return !rowState.outcomes.empty();
        });
        EXPECT_NE(stop_e(engine), 0);
        const std::string hyp = getHyp_e(engine);
        test::DeleteEngine(engine);
        state.engine = nullptr;
        const std::string console = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        seen = &state;
        ASSERT_TRUE(told);

        EXPECT_EQ(rowState.outcomes.front().first, row.outcome) << rowState.outcomes.front().second;
        EXPECT_EQ(hyp, row.hyp);
        EXPECT_EQ(rowState.results, row.outcome == KOVA_OUTCOME_RECOGNISED ? 1 : 0);

        std::string logText;
        for (const auto& entry : std::filesystem::directory_iterator("log")) {
            if (entry.is_regular_file()) logText += test::ReadFile(entry.path());
        }
        const std::regex dated(R"(^\(\d{8}-\d\d:\d\d:\d\d\) )");
        std::size_t resultLines = 0;
        std::istringstream lines(logText);
        for (std::string line; std::getline(lines, line);) {
#ifdef _WIN32
            if (!line.empty() && line.back() == '\r') line.pop_back();
#endif
            EXPECT_TRUE(std::regex_search(line, dated)) << "an undated line: " << line;
            if (line.find("<pateint id>") != std::string::npos) ++resultLines;
        }
        EXPECT_EQ(resultLines, row.outcome == KOVA_OUTCOME_RECOGNISED ? 1u : 0u) << logText;
        EXPECT_NE(logText.find(row.logNeedle), std::string::npos) << logText;
        // Windows stores each line end as a carriage return and a line
        // feed: those are the file's own.
        std::string logBytes = logText, consoleBytes = console;
#ifdef _WIN32
        for (std::string* text : {&logBytes, &consoleBytes}) {
            for (std::size_t at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at)) {
                text->erase(at, 1);
            }
        }
#endif
        for (const std::string& raw : {std::string("\r"), std::string("\x1b"), std::string("\x07"), std::string("\xc2\x9b")}) {
            EXPECT_EQ(logBytes.find(raw), std::string::npos) << "raw control in the log:\n" << logText;
            EXPECT_EQ(consoleBytes.find(raw), std::string::npos) << "raw control on the console:\n" << console;
        }
        EXPECT_EQ(console.find("\n(20261218-09:00:00)"), std::string::npos) << console;
        if (row.outcome == KOVA_OUTCOME_SERVER_ERROR) {
            EXPECT_NE(console.find("exception: the server 127.0.0.1:" + std::to_string(rowServer.Port()) +
                                   " answered with "),
                      std::string::npos)
                << console;
        }
    }
}

TEST_F(Engine, StopFromACallbackReturnsAtOnce) {
    state.stopInStartCallback = true;
    server.Answer(Reply("open the chart"));
    Play("one_command.wav");
    KovaCliInt* engine = Create();
    testing::internal::CaptureStdout();
    ASSERT_EQ(start_e(engine), 1);
    ASSERT_TRUE(WaitUntil([&] { return state.starts >= 1; }));
    EXPECT_NE(stop_e(engine), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("KOVA: ** stop_e called from a callback"),
              std::string::npos);
    EXPECT_EQ(state.stopFromCallback, -1);
}

// Push-to-talk: the talk button released 0.3 s after the speech-start ends
// that utterance there and sends it, whatever its length; so does a release
// followed at once by stop_e (where a stop alone loses the command). The
// callbacks stay in step, one outcome each.
TEST_F(Engine, EndUtteranceSendsTheUtteranceUnderWay) {
    SetOutcomeCallback(OnOutcome);
    const std::string session = SessionBytes("one_command.wav");
    for (const bool stopAtOnce : {false, true}) {
        SCOPED_TRACE(stopAtOnce ? "then stop_e at once" : "listening goes on");
        state.sequence.clear();
        state.outcomes.clear();
        state.starts = state.results = 0;
        server.Answer(Reply("open the chart"));
        const std::size_t requestsBefore = server.Requests().size();
        Play("one_command.wav", 1);  // real time: the 0.3 s are the speaker's
        KovaCliInt* engine = Create();
        testing::internal::CaptureStderr();
        EXPECT_EQ(endUtterance_e(engine), 0) << "not listening";
        EXPECT_NE(std::string(KovaLastError()).find("not listening"), std::string::npos) << KovaLastError();
        ASSERT_EQ(start_e(engine), 1);
        EXPECT_EQ(endUtterance_e(engine), 0) << "no speech yet";
        EXPECT_NE(std::string(KovaLastError()).find("no utterance is under way"), std::string::npos);
        ASSERT_TRUE(WaitUntil([&] { return state.starts >= 1; }, 10000));
        platform::SleepMs(300);
        EXPECT_EQ(endUtterance_e(engine), 1);
        if (stopAtOnce) {
            EXPECT_NE(stop_e(engine), 0);
        }
        const bool published = WaitUntil([&] { return state.results >= 1; }, 10000);
        EXPECT_NE(stop_e(engine), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(published) << state.sequence << "\n" << err;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            EXPECT_EQ(state.sequence.substr(0, 4), "SEOR");
            EXPECT_TRUE(InStep(state.sequence) && OutcomesInStep(state.sequence)) << state.sequence;
            EXPECT_EQ(state.outcomes.front().first, KOVA_OUTCOME_RECOGNISED);
            EXPECT_EQ(state.published.back().second, "{\"cmd_1\":\"Open\",\"obj_1\":\"Chart\"}");
        }
        // What went out is the start of the command: its lead-in and the
        // 0.3 s, not the whole phrase.
        const std::string pcm = RequestPcm(server.Requests().at(requestsBefore));
        EXPECT_NE(StretchOf(pcm, session), std::string::npos);
        EXPECT_LT(pcm.size(), static_cast<std::size_t>(1.3 * kBytesPerSecond));
        test::DeleteEngine(state.engine);
        state.engine = nullptr;
    }
}

// The engine's lines reach the host's log callback, each once, whole and
// with its level; "console_output": false keeps them off the console.
std::mutex logMutex;
std::vector<std::pair<int, std::string>> logLines;
void OnLogLine(int level, const char* line) {
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.emplace_back(level, line);
}

TEST_F(Engine, EveryLineReachesTheLogCallbackAndTheConsoleCanBeQuiet) {
    for (const bool console : {true, false}) {
        SCOPED_TRACE(console ? "console on" : "console quiet");
        {
            std::lock_guard<std::mutex> lock(logMutex);
            logLines.clear();
        }
        SetLogCallback(OnLogLine);
        server.Answer(Reply("open the chart"));
        config["console_output"] = console;
        Play("one_command.wav", 4);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        KovaCliInt* engine = Create();
        ASSERT_EQ(start_e(engine), 1);
        const bool published = WaitUntil([&] { return state.results >= 1; }, 20000);
        EXPECT_NE(stop_e(engine), 0);
        test::DeleteEngine(state.engine);
        state.engine = nullptr;
        state.results = 0;
        SetLogCallback(nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(published);
        std::lock_guard<std::mutex> lock(logMutex);
        std::string routed;
        for (const auto& [level, line] : logLines) {
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
            EXPECT_FALSE(line.empty());
            EXPECT_EQ(level, line.find("** ") != std::string::npos ? KOVA_LOG_ERROR : KOVA_LOG_INFO) << line;
            routed += line + "\n";
        }
        for (const char* line : {"KOVA: Loading cfg/kova_config.json", "KOVA: set vad_energy_th 3.0 ",
                                 "KOVA: text: open the chart", "KOVA: cmd: {\"cmd_1\":\"Open\",\"obj_1\":\"Chart\"}"}) {
            EXPECT_EQ(test::Occurrences(routed, std::string(line) + "\n"), 1) << line << "\n" << routed;
        }
        if (console) {
            EXPECT_NE(out.find("KOVA: text: open the chart"), std::string::npos);
            EXPECT_NE(err.find("KOVA: VAD startX="), std::string::npos);
        } else {
            // The one line said before the configuration was read.
            EXPECT_EQ(out, "KOVA: Loading cfg/kova_config.json\n");
            EXPECT_EQ(err, "");
        }
        EXPECT_NE(routed.find("KOVA: VAD startX="), std::string::npos);
    }
}

// "save_utterance_wav": false keeps no patient audio at rest; the command is
// recognised as before.
TEST_F(Engine, WithoutWavFilesNoAudioIsKeptAndCommandsStillCome) {
    config["save_utterance_wav"] = false;
    server.Answer(Reply("open the chart"));
    Play("one_command.wav", 4);
    testing::internal::CaptureStderr();
    KovaCliInt* engine = Create();
    ASSERT_EQ(start_e(engine), 1);
    const bool published = WaitUntil([&] { return state.results >= 1; }, 20000);
    EXPECT_NE(stop_e(engine), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(published) << err;
    EXPECT_FALSE(std::filesystem::exists("log/wav"));
    EXPECT_EQ(err.find("AD: Saving"), std::string::npos) << err;
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A headset pulled out in the middle of the second command and plugged back
// in (still missing at the first attempt): the first command is published,
// the second is dropped with a line, and all that is said after the return
// is published, nothing joined across the gap. Each event is said once.
TEST_F(Engine, AHeadsetPulledAndPluggedBackCostsOnlyWhatWasSaidWhileItWasOut) {
    server.AnswerInTurn({Reply("open the chart"), Reply("open the chart"), Reply("next 3"), Reply("close the chart")});
    test::WriteConfig(config);
    test::WriteVocabulary("clinic-a");
    auto source = std::make_unique<test::ScriptedSource>(
        platform::MakeWavReplaySource(Speech("three_commands.wav"), 4), 102, 1);
    source->afterReturn = platform::MakeWavReplaySource(Speech("three_commands.wav"), 4);
    test::RecordingConsole console;
    auto engine = std::make_unique<KovaDll>(std::move(source), SystemSeconds, KovaDll::BuildErrors::Throw,
                                            SteadyMilliseconds, console);
    state.engine = engine.get();
    ASSERT_EQ(engine->start(), 1);
    const bool published = WaitUntil([&] { return state.results >= 4; });
    EXPECT_NE(engine->stop(), 0);
    const std::string err = console.Err();
    state.engine = nullptr;
    engine.reset();
    ASSERT_TRUE(published) << state.results << " results\n" << err;

    EXPECT_EQ(test::Occurrences(err, "dropped: the recording device was lost"), 1) << err;
    EXPECT_EQ(test::Occurrences(err, "AD: ** test device lost (stopped delivering audio: unplugged)"), 1) << err;
    EXPECT_EQ(test::Occurrences(err, "AD: ** cannot open test device: no such device"), 1) << err;
    EXPECT_EQ(test::Occurrences(err, "AD: test device is back: recording again"), 1) << err;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const std::string& request : requests) {
        const Json body = Json::parse(request.substr(request.find("\r\n\r\n") + 4));
        const double seconds = body["pcmorfile"].get<std::string>().size() * 3.0 / 4.0 / 32000.0;
        EXPECT_LT(seconds, 4.0) << "an utterance joined across the gap";
    }
    EXPECT_EQ(state.published.back().second, R"({"cmd_1":"Close","obj_1":"Chart"})");
    EXPECT_TRUE(InStep(state.sequence)) << state.sequence;
    EXPECT_EQ(state.starts, state.ends) << state.sequence;
}

// The replay device holding an 8 kHz recording: the engine starts, says in
// the daily log that its device records the wrong format, hears nothing,
// and recognises the command once a 16 kHz recording is put in its place.
TEST_F(Engine, ADeviceInTheWrongFormatIsWaitedForAndACorrectOneIsHeard) {
    server.Answer(Reply("open the chart"));
    test::WriteConfig(config);
    test::WriteVocabulary("clinic-a");
    const std::vector<int16_t> command = Samples(Speech("one_command.wav"));
    test::WriteWav("device.wav", command, 8000);
    test::RecordingConsole console;
    auto engine = std::make_unique<KovaDll>(platform::MakeWavReplaySource("device.wav", 4, console), SystemSeconds,
                                            KovaDll::BuildErrors::Throw, SteadyMilliseconds, console,
                                            CaptureTiming{1000, 100, 300});
    state.engine = engine.get();
    ASSERT_EQ(engine->start(), 1);
    platform::SleepMs(500);
    EXPECT_EQ(state.starts, 0);
    const std::string daily = test::ReadFile(DailyLog().CurrentFileName());
    EXPECT_NE(daily.find("AD: ** cannot open replay of device.wav: device.wav: holds format 1, 1 channel(s), 8000 Hz"),
              std::string::npos)
        << daily;
    test::WriteWav("device.wav", command);
    const bool published = WaitUntil([&] { return state.results >= 1; });
    EXPECT_NE(engine->stop(), 0);
    state.engine = nullptr;
    engine.reset();
    EXPECT_TRUE(published) << console.Err();
    EXPECT_NE(console.Err().find("AD: replay of device.wav is back: recording again"), std::string::npos);
}

// A burst too short to be speech, then a command: the burst's start gets its
// end (and no result) before the command's start is announced.
TEST_F(Engine, ATooShortBurstGetsItsEndBeforeTheNextStart) {
    WriteSession("burst_then_command.wav", BurstThenCommand());
    const Played played = PlayUntilAResult("burst_then_command.wav");
    ASSERT_TRUE(played.published) << played.out;
    ASSERT_NE(played.out.find("** VAD too short speech duration"), std::string::npos)
        << "the burst was not too short: " << state.sequence;
    EXPECT_EQ(state.sequence, "SESER") << played.out;
    EXPECT_EQ(server.Requests().size(), 1u) << "the burst was sent";
}

// A real alarm clock (Debian's freedesktop sound, as a voices-corpus session
// holds it), whose first beeps the model scores as speech, then a command.
// With the shipped segmentation values only the command reaches the server,
// and the console says why the beeps did not.
TEST_F(Engine, AnAlarmTheModelTakesForSpeechIsNotSentAndTheNextCommandIs) {
    WriteSession("alarm_then_command.wav", AlarmThenCommand());
    UseShippedSegmentation(config, false);
    const Played played = PlayUntilAResult("alarm_then_command.wav");
    ASSERT_TRUE(played.published) << played.err;
    EXPECT_NE(played.err.find("steady tone above 2500 Hz, as in a beep or an alarm, not a voice"), std::string::npos)
        << played.err;
    EXPECT_EQ(state.sequence, "SESER") << played.err;
    ASSERT_EQ(server.Requests().size(), 1u) << "the alarm was sent";
    EXPECT_EQ(state.published.at(0).first, "open the chart");
}

// What became of each utterance, as a host that registers the outcome
// callback sees it: one row per outcome, each with a session and a server
// scripted to cause it. Every speech-end is followed by exactly one outcome,
// a result only follows an outcome, and the outcome's phrase says why.
TEST_F(Engine, EveryUtteranceEndsInOneOutcomeThatSaysWhy) {
    enum class Then { Listen, StopAtTheFirstStart, Unplug, HoldTheFirstRequest };
    struct Row {
        const char* name;
        std::function<std::vector<int16_t>()> session;  // null: three_commands.wav
        std::vector<std::string> replies;               // in turn; empty: the port is closed
        std::vector<std::pair<const char*, Json>> keys;  // configuration values
        Then then;
        std::vector<int> outcomes;  // what the host is told, in order (at least these first)
        const char* detail;         // in the first outcome's phrase
    };
    const std::function<std::vector<int16_t>()> one = [] { return Samples(Speech("one_command.wav")); };
    const Row rows[] = {
        {"recognised", one, {Reply("open the chart")}, {}, Then::Listen, {KOVA_OUTCOME_RECOGNISED},
         "{\"cmd_1\":\"Open\",\"obj_1\":\"Chart\"}"},
        {"understood nothing", one, {Reply("banana bread")}, {}, Then::Listen, {KOVA_OUTCOME_UNDERSTOOD_NOTHING},
         "no command in \"banana bread\""},
        {"no speech", one, {Reply("")}, {}, Then::Listen, {KOVA_OUTCOME_NO_SPEECH}, "the server heard no words"},
        {"server unreachable", one, {}, {}, Then::Listen, {KOVA_OUTCOME_SERVER_UNREACHABLE}, "connect with 127.0.0.1:"},
        {"server timed out", one, {"never"}, {{"asr_timeout_sec", 1}}, Then::Listen, {KOVA_OUTCOME_SERVER_TIMED_OUT},
         "timed out after 1 s"},
        {"server error", one, {ScriptedServer::HttpReply(500, R"({"text":"open the chart"})")}, {}, Then::Listen,
         {KOVA_OUTCOME_SERVER_ERROR}, "answered 500"},
        {"dropped too short", BurstThenCommand, {Reply("open the chart")}, {}, Then::Listen,
         {KOVA_OUTCOME_DROPPED_TOO_SHORT, KOVA_OUTCOME_RECOGNISED}, "shorter than the minimum speech"},
        {"dropped as a tone", AlarmThenCommand, {Reply("open the chart")}, {{"shipped, as recorded", nullptr}},
         Then::Listen, {KOVA_OUTCOME_DROPPED_TONE, KOVA_OUTCOME_RECOGNISED}, "a steady tone: "},
        {"dropped as quieter than the room", [] { return RoomThenCommand("esp_carib_background", 0, 2); },
         {Reply("open the chart")}, {{"shipped", nullptr}}, Then::Listen,
         {KOVA_OUTCOME_DROPPED_QUIET, KOVA_OUTCOME_RECOGNISED}, "quieter than the room: "},
        {"replaced while recognition was busy", nullptr, {Reply("next patient")}, {}, Then::HoldTheFirstRequest,
         {KOVA_OUTCOME_RECOGNISED, KOVA_OUTCOME_REPLACED, KOVA_OUTCOME_RECOGNISED},
         "replaced by a newer utterance while recognition was busy"},
        {"device lost mid-utterance", nullptr, {Reply("next patient")}, {}, Then::Unplug,
         {KOVA_OUTCOME_RECOGNISED, KOVA_OUTCOME_DEVICE_LOST}, "the recording device was lost"},
        {"stopped mid-utterance", nullptr, {Reply("next patient")}, {}, Then::StopAtTheFirstStart,
         {KOVA_OUTCOME_STOPPED}, "listening stopped before it ended"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScratchDir rowDir;
        ScriptedServer rowServer;
        Seen rowState;
        seen = &rowState;
        SetOutcomeCallback(OnOutcome);
        Json rowConfig = config;
        rowConfig["asr_server_port"] = std::to_string(rowServer.Port());
        if (row.replies.empty()) {
            ScriptedServer gone;
            rowConfig["asr_server_port"] = std::to_string(gone.Port());
        } else if (row.replies[0] == "never") {
            rowServer.Misbehave(ScriptedServer::Behaviour::NeverAnswer);
        } else {
            rowServer.AnswerInTurn(row.replies);
        }
        for (const auto& [key, value] : row.keys) {
            if (std::string(key).rfind("shipped", 0) == 0) {
                UseShippedSegmentation(rowConfig, std::string(key) == "shipped");
            } else {
                rowConfig[key] = value;
            }
        }
        std::string wav = Speech("three_commands.wav");
        if (row.session) {
            WriteSession("session.wav", row.session());
            wav = (rowDir.path / "session.wav").string();
        }
        test::WriteConfig(rowConfig);
        test::WriteVocabulary("clinic-a");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::unique_ptr<platform::PcmSource> device = platform::MakeWavReplaySource(wav, 4);
        if (row.then == Then::Unplug) {
            // Pulled out in the middle of the second command (buffers 100 to
            // 126), never back.
            device = std::make_unique<test::ScriptedSource>(std::move(device), 112, 1000000);
        }
        test::RecordingConsole console;
        auto engine = std::make_unique<KovaDll>(std::move(device), SystemSeconds, KovaDll::BuildErrors::Throw,
                                                SteadyMilliseconds, console);
        rowState.engine = engine.get();
        if (row.then == Then::HoldTheFirstRequest) rowServer.Hold();
        ASSERT_EQ(engine->start(), 1);
        const std::size_t wanted = row.outcomes.size();
        const auto outcomesSeen = [&] {
            std::lock_guard<std::mutex> lock(rowState.mutex);
            return rowState.outcomes.size();
        };
        if (row.then == Then::StopAtTheFirstStart) {
            ASSERT_TRUE(WaitUntil([&] { return rowState.starts >= 1; }));
            engine->stop();
        } else if (row.then == Then::HoldTheFirstRequest) {
            ASSERT_TRUE(WaitUntil([&] { return rowServer.RequestCount() >= 1; }));
            platform::SleepMs(3000);  // the other two commands end meanwhile
            rowServer.Release();
        }
        WaitUntil([&] { return outcomesSeen() >= wanted; }, 30000);
        engine->stop();
        const int outcome = engine->Outcome();
        const std::string err = console.Err();
        rowState.engine = nullptr;
        engine.reset();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        seen = &state;

        std::vector<int> got;
        for (const auto& o : rowState.outcomes) got.push_back(o.first);
        ASSERT_GE(got.size(), wanted) << rowState.sequence << "\n" << err;
        EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + static_cast<long>(wanted)), row.outcomes)
            << rowState.sequence << "\n" << err;
        EXPECT_TRUE(OutcomesInStep(rowState.sequence)) << rowState.sequence;
        EXPECT_TRUE(InStep(rowState.sequence)) << rowState.sequence;
        // The phrase of the row's own outcome: the first that is not a
        // command recognised (a command comes first in some rows).
        std::size_t about = 0;
        while (about + 1 < wanted && row.outcomes[about] == KOVA_OUTCOME_RECOGNISED) ++about;
        if (row.outcomes[about] == KOVA_OUTCOME_RECOGNISED) about = 0;
        EXPECT_NE(rowState.outcomes[about].second.find(row.detail), std::string::npos)
            << rowState.outcomes[about].second;
        EXPECT_EQ(outcome, got.back()) << "getOutcome_e holds the last";
    }
    seen = &state;
}

// A start that fails inside (no memory, no thread to be had) is a failed
// start and one line, through the export and through the slot alike; no
// exception reaches the host, and the next start listens as usual.
TEST_F(Engine, AFaultInsideStartIsAFailedStartAndALineNeverAnException) {
    const struct {
        test::Fault fault;
        const char* line;
    } cases[] = {
        {test::Fault::Memory, "KOVA: ** start: std::bad_alloc\n"},
        {test::Fault::Thread, "KOVA: ** start: cannot create a thread: Resource temporarily unavailable\n"},
    };
    server.AnswerInTurn({Reply("open the chart"), Reply("open the chart")});
    test::WriteConfig(config);
    test::WriteVocabulary("clinic-a");
    int expectedResults = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Two faults: one for the slot, one for the export.
        test::RecordingConsole console;
        auto engine = std::make_unique<KovaDll>(
            std::make_unique<test::FaultySource>(c.fault, 2,
                                                 platform::MakeWavReplaySource(Speech("one_command.wav"), 4)),
            SystemSeconds, KovaDll::BuildErrors::Throw, SteadyMilliseconds, console);
        state.engine = engine.get();
        console.Clear();
        int slot = -1, exported = -1;
        EXPECT_NO_THROW(slot = engine->start());
        EXPECT_NO_THROW(exported = start_e(engine.get()));
        const std::string out = console.Out();
        EXPECT_EQ(slot, 0);
        EXPECT_EQ(exported, 0);
        EXPECT_EQ(out, std::string(c.line) + c.line);

        ASSERT_EQ(start_e(engine.get()), 1) << "the engine did not recover from the fault";
        ++expectedResults;
        EXPECT_TRUE(WaitUntil([&] { return state.results >= expectedResults; }));
        EXPECT_NE(stop_e(engine.get()), 0);
        state.engine = nullptr;
    }
    EXPECT_EQ(state.published.back().second, R"({"cmd_1":"Open","obj_1":"Chart"})");
}

// Each engine keeps its own configuration, vocabulary, parser, audio and
// results; only the callbacks are shared by the process. A result callback
// cannot tell which engine called it, so it only counts here (reading one
// engine's buffers while the other's worker calls would race with the
// first engine's worker); the buffers are read once both have stopped.
std::atomic<int> resultsOfBoth{0};
void CountResult() { ++resultsOfBoth; }

TEST_F(Engine, TwoEnginesKeepTheirOwnConfigurationsAndResults) {
    resultsOfBoth = 0;
    SetEventCallback(CountResult);
    server.AnswerInTurn({Reply("open the chart"), Reply("next 3"), Reply("close the chart")});
    Play("three_commands.wav");
    KovaCliInt* english = Create();

    // The second engine: its own folder, server, language, clinic
    // vocabulary (which chooses the clinic parser) and replayed session.
    ScriptedServer clinicServer;
    clinicServer.AnswerInTurn({Reply("가나다 환자"), Reply("라마 환자"), Reply("바사 환자")});
    Json clinicConfig = config;
    clinicConfig["lang"] = "ko";
    clinicConfig["patient_id"] = "P2";
    clinicConfig["asr_server_port"] = std::to_string(clinicServer.Port());
    clinicConfig["asr_config_fn"] = "cfg/tessaro_vocab.json";
    std::filesystem::create_directories("clinic");
    std::filesystem::current_path("clinic");
    test::WriteConfig(clinicConfig);
    test::WriteFile("cfg/tessaro_vocab.json", test::ReadFile(std::string(KOVA_TEST_DATA) + "/tessaro_vocab_ko.json"));
    Play("three_commands.wav", 3);
    KovaCliInt* clinic = KovaCliNew();
    std::filesystem::current_path(dir.path);

    ASSERT_EQ(start_e(english), 1);
    ASSERT_EQ(start_e(clinic), 1);
    ASSERT_TRUE(WaitUntil([&] { return resultsOfBoth >= 6; })) << resultsOfBoth << " results";
    EXPECT_NE(stop_e(english), 0);
    EXPECT_NE(stop_e(clinic), 0);

    EXPECT_STREQ(getHyp_e(english), "close the chart");
    EXPECT_STREQ(getCmd_e(english), R"({"cmd_1":"Close","obj_1":"Chart"})");
    EXPECT_STREQ(getHyp_e(clinic), "바사 환자");
    EXPECT_STREQ(getCmd_e(clinic), R"({"obj_1":"Patient","name_1":"바사"})");
    EXPECT_STREQ(english->getPatientId(), "P1");
    EXPECT_STREQ(clinic->getPatientId(), "P2");
    for (const auto& [requests, language] : {std::pair{server.Requests(), "en"}, {clinicServer.Requests(), "ko"}}) {
        ASSERT_EQ(requests.size(), 3u) << language;
        for (const std::string& request : requests) {
            const Json body = Json::parse(request.substr(request.find("\r\n\r\n") + 4));
            EXPECT_EQ(body["language"], language);
        }
    }
    test::DeleteEngine(clinic);
}

}  // namespace
}  // namespace kova
