// Ten minutes of spoken commands (replayed ten times faster) against a
// server that fails one request in ten: every utterance is published or
// reported as failed, memory stays flat, the WAV files and the daily log
// hold what they should.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/json.h"
#include "kova/kova_api.h"
#include "platform/thread.h"
#include "support/config_fixture.h"
#include "support/sanitized.h"
#include "support/scripted_server.h"

namespace kova {
namespace {

std::atomic<int> results{0};
std::atomic<int> ends{0};
void OnResult() { ++results; }
void OnEnd() { ++ends; }

double ResidentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024.0);
}

// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

TEST(Soak, TenMinutesOfCommandsWithAFlakyServer) {
    test::ScratchDir dir;
    test::ScriptedServer server;
    server.Answer(test::ScriptedServer::HttpReply(200, R"({"text":"open the chart"})"));
    server.FailEvery(10);
    server.KeepRequests(false);
    Json config = test::ValidConfig();
    config["asr_server_port"] = std::to_string(server.Port());
    config["vad_energy_th"] = 3.0;
    config["vad_min_silence_duration_msec"] = 500;
    test::WriteConfig(config);
    test::WriteVocabulary("clinic-a");
    setenv("KOVA_AUDIO_DEVICE", "file:" KOVA_SPEECH_DIR "/soak_session.wav", 1);
    setenv("KOVA_AUDIO_SPEED", "10", 1);
    SetEventCallback(OnResult);
    SetSpeechEndEventCallback(OnEnd);

    constexpr int kSpoken = 150;  // fifty times three commands
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    KovaCliInt* engine = KovaCliNew();
    ASSERT_EQ(start_e(engine), 1);
    std::vector<double> seconds, residentKb;
    const int64_t begin = platform::ElapsedMs();
    while (ends < kSpoken && platform::ElapsedMs() - begin < 300000) {
        platform::SleepMs(1000);
        const double t = (platform::ElapsedMs() - begin) / 1000.0;
        if (t > 10) {  // after warm-up
            seconds.push_back(t);
            residentKb.push_back(ResidentKb());
        }
    }
    platform::SleepMs(1500);  // the last utterance's processing
    stop_e(engine);
    delete engine;
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // What the engine said about anything that went wrong, for a failure.
    std::string faults;
    for (const std::string* text : {&out, &err}) {
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("**") != std::string::npos) faults += line + "\n";
        }
    }
    SCOPED_TRACE("the engine's fault lines:\n" + faults);

    auto count = [](const std::string& text, const char* what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const std::size_t failed = count(out, "KOVA: ** Error - run server asr ");
    // Ten times faster than speech, a command ends every 0.4 s. A worker
    // starved of CPU (a sanitizer's build beside other tests) may still be
    // busy with one when the next but one starts: the engine says it lost
    // the one waiting, and the model's state runs on differently, which can
    // cut another utterance too short, said too. Unhindered, nothing is lost.
    const std::string said = out + err;
    const std::size_t lost = count(said, "lost: recognition was still busy") + count(said, "too short speech duration");
    const double slopeKbPerMinute = Slope(seconds, residentKb) * 60.0;
    std::printf("soak: %d spoken, %d ended, %d published, %zu reported failed, %zu said lost; memory slope %.1f KB/min "
                "of replay\n",
                kSpoken, ends.load(), results.load(), failed, lost, slopeKbPerMinute);
    EXPECT_EQ(ends, kSpoken);
    EXPECT_EQ(results + failed, static_cast<std::size_t>(server.RequestCount()))
        << "a request was neither published nor reported failed";
    EXPECT_EQ(failed, static_cast<std::size_t>(server.RequestCount() / 10));
#if KOVA_SANITIZED
    EXPECT_GE(results + failed + lost, static_cast<std::size_t>(kSpoken)) << "an utterance went missing unsaid";
#else
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(results + failed, static_cast<std::size_t>(kSpoken)) << "an utterance went missing";
    // Sanitizers keep freed memory on purpose; only a plain build can show a leak.
    EXPECT_LT(slopeKbPerMinute, 512.0) << "memory grows while listening";
#endif

    for (int i = 0; i < 30; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "log/wav/recorded_%03d.wav", i);
        EXPECT_TRUE(std::filesystem::is_regular_file(name)) << name;
    }
    std::string logText;
    for (const auto& entry : std::filesystem::directory_iterator("log")) {
        if (entry.is_regular_file()) logText += test::ReadFile(entry.path());
    }
    std::size_t resultLines = 0;
    for (std::size_t at = logText.find("<cmd> "); at != std::string::npos; at = logText.find("<cmd> ", at + 1)) {
        ++resultLines;
    }
    EXPECT_EQ(resultLines, static_cast<std::size_t>(results.load()));
}

}  // namespace
}  // namespace kova
