// The engine's own latency and idle cost, over the end-to-end fixture.
//
//   latency: from the speech-end callback (the worker sees the end within
//   one 10 ms poll of the buffer in which it was detected) to the result
//   callback, minus the server's own answer time; median and worst case
//   over every utterance of several plays of three spoken commands;
//   idle: the process's CPU use while the engine listens to silence.
//
// Usage: engine_latency_bench [plays] [idle seconds]   (defaults 4, 30)
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/json.h"
#include "kova/kova_api.h"
#include "platform/thread.h"
#include "support/config_fixture.h"
#include "support/scripted_server.h"
#include "support/wav_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
std::mutex mutex;
Clock::time_point endSeen;
std::vector<double> latencies;  // ms, before subtracting the server's time
std::atomic<int> results{0};

void OnSpeechEnd() {
    std::lock_guard<std::mutex> lock(mutex);
    endSeen = Clock::now();
}
void OnResult() {
    std::lock_guard<std::mutex> lock(mutex);
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - endSeen).count());
    ++results;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int plays = argc > 1 ? std::atoi(argv[1]) : 4;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 30;
    kova::test::ScratchDir dir;
    kova::test::ScriptedServer server;
    server.Answer(kova::test::ScriptedServer::HttpReply(200, R"({"text":"open the chart"})"));
    auto config = kova::test::ValidConfig();
    config["asr_server_port"] = std::to_string(server.Port());
    config["vad_energy_th"] = 3.0;
    config["vad_min_silence_duration_msec"] = 500;
    kova::test::WriteConfig(config);
    kova::test::WriteVocabulary("clinic-a");
    SetSpeechEndEventCallback(OnSpeechEnd);
    SetEventCallback(OnResult);

    std::vector<double> engineMs;
    for (int play = 0; play < plays; ++play) {
        setenv("KOVA_AUDIO_DEVICE", "file:" KOVA_SPEECH_DIR "/three_commands.wav", 1);
        setenv("KOVA_AUDIO_SPEED", "1", 1);
        results = 0;
        KovaCliInt* engine = KovaCliNew();
        start_e(engine);
        for (int waited = 0; results < 3 && waited < 60000; waited += 50) kova::platform::SleepMs(50);
        stop_e(engine);
        delete engine;
    }
    const std::vector<double> answers = server.AnswerMs();
    for (std::size_t i = 0; i < latencies.size() && i < answers.size(); ++i) engineMs.push_back(latencies[i] - answers[i]);
    std::sort(engineMs.begin(), engineMs.end());

    // Idle: a second of silence, then the replay device's silence after it.
    kova::test::WriteWav("silence.wav", std::vector<int16_t>(16000, 0));
    setenv("KOVA_AUDIO_DEVICE", "file:silence.wav", 1);
    KovaCliInt* engine = KovaCliNew();
    start_e(engine);
    kova::platform::SleepMs(1000);
    const double cpuStart = CpuSeconds();
    kova::platform::SleepMs(static_cast<uint32_t>(idleSeconds) * 1000);
    const double cpu = CpuSeconds() - cpuStart;
    stop_e(engine);
    delete engine;

    std::printf("\nengine latency, speech end to result callback, less the server's answer time (%zu utterances):\n",
                engineMs.size());
    if (!engineMs.empty()) {
        std::printf("  median %.1f ms, worst %.1f ms\n", engineMs[engineMs.size() / 2], engineMs.back());
    }
    std::printf("CPU while listening to silence for %d s: %.2f %% of one core\n", idleSeconds,
                100.0 * cpu / idleSeconds);
    return engineMs.size() == static_cast<std::size_t>(plays) * 3 ? 0 : 1;
}
