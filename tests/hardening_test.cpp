// A misbehaving server, a broken disk and a host that starts, stops,
// probes and rebuilds the engine without pause: the engine reports each
// failure once, keeps listening and loses no command silently.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/json.h"
#include "kova/kova_api.h"
#include "platform/thread.h"
#include "support/config_fixture.h"
#include "support/delete_engine.h"
#include "support/environment.h"
#include "support/scripted_server.h"
#include "support/wait.h"

namespace kova {
namespace {

using test::ScriptedServer;
using Behaviour = ScriptedServer::Behaviour;

// The callbacks take no argument, so what they record lives in globals, which SetUp puts back. The
// counters are atomic because a test's wait reads them while a callback may be raising them.
std::atomic<int> results{0};
std::atomic<int> ends{0};
std::atomic<bool> callbacksAllowed{true};
std::atomic<int> lateCallbacks{0};
std::mutex publishedMutex;
std::vector<std::string> published;
KovaCliInt* current = nullptr;

void CountLate() {
    // callbacksAllowed is cleared only in the start and stop test, once stop_e has returned, so
    // the other tests count nothing here.
    if (!callbacksAllowed) ++lateCallbacks;
}
void OnResult() {
    CountLate();
    std::lock_guard<std::mutex> lock(publishedMutex);
    published.push_back(getHyp_e(current));
    // Raised after the text is stored: a test that has seen results reach 2 finds both texts in
    // published.
    ++results;
}
void OnEnd() {
    CountLate();
    ++ends;
}
void OnOther() { CountLate(); }

using test::WaitUntil;

std::string Reply(const std::string& text) { return ScriptedServer::HttpReply(200, Json{{"text", text}}.dump()); }

// Holds one engine at a time, in current, because OnResult asks that one for its text. A test that
// deletes its engine early must set current to null, or TearDown deletes it a second time.
class Hardening : public ::testing::Test {
protected:
    // Tests that loop over rows call this again for each row, as the framework runs it once per
    // test; otherwise the counts of one row would satisfy the next row's wait at once.
    void SetUp() override {
        results = 0;
        ends = 0;
        lateCallbacks = 0;
        callbacksAllowed = true;
        published.clear();
        SetEventCallback(OnResult);
        SetSpeechEndEventCallback(OnEnd);
        SetSpeechStartEventCallback(OnOther);
        SetTimeOverCallback(OnOther);
    }
    void TearDown() override {
        test::DeleteEngine(current);
        current = nullptr;
    }
    // Writes the configuration and vocabulary and sets the environment before KovaCliNew, so they
    // are in place when the engine is built. The one-second timeout is the one the timeout rows
    // expect in their message. A null speech selects the device none.
    KovaCliInt* Create(unsigned short port, const char* speech, double speed = 4) {
        Json config = test::ValidConfig();
        config["asr_server_port"] = std::to_string(port);
        config["asr_timeout_sec"] = 1;
        config["vad_energy_th"] = 3.0;
        config["vad_min_silence_duration_msec"] = 500;
        test::WriteConfig(config);
        test::WriteVocabulary("clinic-a");
        test::SetEnv("KOVA_AUDIO_DEVICE", speech ? (std::string("file:") + KOVA_SPEECH_DIR + "/" + speech).c_str() : "none");
        test::SetEnv("KOVA_AUDIO_SPEED", std::to_string(speed));
        current = KovaCliNew();
        return current;
    }
    test::ScratchDir dir;
};

TEST_F(Hardening, EachServerFaultIsReportedOnceAndTheNextUtteranceIsPublished) {
    // The cut-off body announces 100 bytes and sends a few. The 20 MB one announces 20 * 1024 *
    // 1024 = 20971520 but holds 64 KiB, so the limit has to be noticed without the whole body.
    const struct {
        const char* name;
        Behaviour behaviour;
        std::string reply;
        const char* message;
    } rows[] = {
        {"never answers", Behaviour::NeverAnswer, "", "timed out after 1 s"},
        {"one byte a second", Behaviour::Trickle, Reply("open the chart"), "timed out after 1 s"},
        {"closes mid-body", Behaviour::Reply, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"te", "read"},
        {"20 MB", Behaviour::Reply, "HTTP/1.1 200 OK\r\nContent-Length: 20971520\r\n\r\n" + std::string(65536, ' '),
         "body limit exceeded"},
        {"invalid JSON", Behaviour::Reply, ScriptedServer::HttpReply(200, "{text}"), "parse_error"},
        {"nested 10000 deep", Behaviour::Reply,
         ScriptedServer::HttpReply(200, std::string(10000, '{') + std::string(10000, '}')), "deeper than 64 levels"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        ScriptedServer server;
        // The first utterance meets the fault and the next two get good answers, so two results
        // and three ends mean the run is complete.
        server.Script({{row.behaviour, row.reply}, {Behaviour::Reply, Reply("next 3")},
                       {Behaviour::Reply, Reply("close the chart")}});
        KovaCliInt* engine = Create(server.Port(), "three_commands.wav");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_EQ(start_e(engine), 1);
        const bool done = WaitUntil([] { return results >= 2 && ends >= 3; });
        stop_e(engine);
        // Fetched before the next assert, so a failed wait can print what the engine wrote.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done) << results << " results, " << ends << " ends\n" << out << err;
        EXPECT_EQ(published, (std::vector<std::string>{"next 3", "close the chart"}));
        auto count = [](const std::string& text, const std::string& what) {
            std::size_t n = 0;
            for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count(out, "KOVA: ** Error - run server asr "), 1u) << out;
        EXPECT_EQ(count(err, "exception: "), 1u) << err;
        EXPECT_NE(err.find(row.message), std::string::npos) << err;
        // Deleted here because the server goes out of scope at the end of the row, before TearDown
        // would run.
        test::DeleteEngine(current);
        current = nullptr;
    }
}

TEST_F(Hardening, ARefusingServerThatComesBackGetsTheNextUtterance) {
    unsigned short port;
    {
        // Borrows a port and gives it up again, so the engine's first request finds nothing
        // listening; the server created later takes the same port.
        ScriptedServer gone;
        port = gone.Port();
    }
    KovaCliInt* engine = Create(port, "three_commands.wav");
    testing::internal::CaptureStdout();
    ASSERT_EQ(start_e(engine), 1);
    // The second end is only seen once the first utterance's exchange
    // (refused) is over.
    ASSERT_TRUE(WaitUntil([] { return ends >= 2; }));
    ScriptedServer back(port);
    back.Answer(Reply("next 3"));
    // One result is enough: the second utterance may be sent before or after the new server
    // listens.
    const bool published2 = WaitUntil([] { return results >= 1 && ends >= 3; });
    stop_e(engine);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(published2) << out;
    EXPECT_NE(out.find("KOVA: ** Error - run server asr "), std::string::npos);
}

TEST_F(Hardening, ABrokenLogFolderNeverStopsCommands) {
    const struct {
        const char* name;
        const char* fileInTheWay;  // a file where a folder should be
        const char* message;
    } rows[] = {
        {"no log folder", "log", "cannot write the daily log"},
        {"no wav folder", "log/wav", "utterances are not saved as WAV files"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        test::ScratchDir scratch;
        ScriptedServer server;
        server.Answer(Reply("open the chart"));
        KovaCliInt* engine = Create(server.Port(), "three_commands.wav");
        // Swapped after the engine is built and before it starts; a plain file under the folder's
        // name also keeps the folder from being created again.
        std::filesystem::remove_all(row.fileInTheWay);
        test::WriteFile(row.fileInTheWay, "not a folder");
        testing::internal::CaptureStderr();
        ASSERT_EQ(start_e(engine), 1);
        const bool done = WaitUntil([] { return results >= 3; });
        stop_e(engine);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done) << err;
        std::size_t reports = 0;
        for (std::size_t at = err.find(row.message); at != std::string::npos; at = err.find(row.message, at + 1)) {
            ++reports;
        }
        EXPECT_EQ(reports, 1u) << err;
        test::DeleteEngine(current);
        current = nullptr;
    }
}

TEST_F(Hardening, AThousandStartStopCyclesWithAudioFlowing) {
    ScriptedServer server;
    server.Answer(Reply("open the chart"));
    KovaCliInt* engine = Create(server.Port(), "three_commands.wav", 8);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int cycles = 0;
    for (int i = 0; i < 1000; ++i) {
        int started = 0;
        // A start may be refused for a while, so it is tried up to 100 times, 5 ms apart, about
        // half a second. If it still fails, the loop ends and a count below 1000 fails the test.
        for (int attempt = 0; attempt < 100 && !(started = start_e(engine)); ++attempt) platform::SleepMs(5);
        if (!started) break;
        callbacksAllowed = true;
        EXPECT_NE(stop_e(engine), 0);
        callbacksAllowed = false;  // nothing may call back once stop_e returned
        ++cycles;
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cycles, 1000);
    EXPECT_EQ(lateCallbacks, 0);
}

TEST_F(Hardening, ServerProbesDuringTranscriptionsAndEnginesBuiltAHundredTimes) {
    ScriptedServer server;
    server.Answer(Reply("open the chart"));
    // A different text from the commands', so a probe's answer taken for a transcription would
    // show in published.
    server.AnswerProbes(Reply("server check"));
    server.DelayAnswers(50);
    KovaCliInt* engine = Create(server.Port(), "three_commands.wav");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(start_e(engine), 1);
    std::atomic<int> probesAnswered{0};
    std::atomic<bool> probing{true};
    std::thread prober([&] {
        while (probing) {
            if (engine->checkServer() == 0) ++probesAnswered;
        }
    });
    const bool done = WaitUntil([] { return results >= 3; });
    probing = false;
    // Joined before the engine is deleted, since the thread calls into it, and before an assert
    // can return: destroying a thread that is still joinable ends the program.
    prober.join();
    stop_e(engine);
    test::DeleteEngine(current);
    current = nullptr;
    ASSERT_TRUE(done);
    EXPECT_GT(probesAnswered, 0);
    EXPECT_EQ(published, (std::vector<std::string>{"open the chart", "open the chart", "open the chart"}));

    // These engines have no audio device. The even rounds delete one that was started and not
    // stopped, the odd rounds one that was not started, 50 of each.
    for (int i = 0; i < 100; ++i) {
        KovaCliInt* e = Create(server.Port(), nullptr);
        if (i % 2 == 0) start_e(e);
        test::DeleteEngine(e);
        current = nullptr;
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace kova
