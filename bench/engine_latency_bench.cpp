// The engine's own latency and idle cost, over the end-to-end fixture.
//
//   latency: from the speech-end callback (the worker is woken by the end
//   as the segmenter announces it) to the result
//   callback, minus the server's own answer time; median and worst case
//   over every utterance of several plays of three spoken commands;
//   idle: while the engine listens to silence at real-time pace, the CPU
//   and wake-ups per second of each of its threads (from /proc: utime and
//   stime, voluntary context switches), beside the voice-activity model
//   alone scoring a buffer every 50 ms on a thread of its own in the same
//   run, and the engine's cost as a multiple of the model's.
//
// Usage: engine_latency_bench [plays] [idle seconds]   (defaults 4, 30)
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/onnx_vad_model.h"
#include "common/audio_format.h"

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

struct ThreadUse {
    double cpuSeconds = 0;
    long wakeUps = 0;  // voluntary context switches: each is a wait that ended
};

// Every thread of this process now.
std::map<int, ThreadUse> Threads() {
    std::map<int, ThreadUse> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return threads;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream stat(base + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the command's closing parenthesis: state is field 3,
        // utime and stime fields 14 and 15.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) utime = std::atol(field.c_str());
            if (i == 15) {
                stime = std::atol(field.c_str());
                break;
            }
        }
        ThreadUse use;
        use.cpuSeconds = (utime + stime) / tick;
        std::ifstream status(base + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) use.wakeUps = std::atol(line.c_str() + 24);
        }
        threads[std::atoi(entry->d_name)] = use;
    }
    closedir(tasks);
    return threads;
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

    // Idle: a second of silence, then the replay device's silence after it;
    // the model alone runs beside it at the same pace.
    kova::test::WriteWav("silence.wav", std::vector<int16_t>(16000, 0));
    setenv("KOVA_AUDIO_DEVICE", "file:silence.wav", 1);
    const std::map<int, ThreadUse> beforeEngine = Threads();
    std::atomic<bool> bareRunning{true};
    std::atomic<int> bareThread{0};
    std::thread bare([&] {
        bareThread = static_cast<int>(syscall(SYS_gettid));
        kova::OnnxVadModel model(KOVA_VAD_MODEL);
        const float frame[kova::kBufferSamples] = {};
        auto next = Clock::now();
        while (bareRunning) {
            next += std::chrono::milliseconds(50);
            std::this_thread::sleep_until(next);
            model.Predict(frame);
        }
    });
    KovaCliInt* engine = KovaCliNew();
    start_e(engine);
    kova::platform::SleepMs(1000);
    const std::map<int, ThreadUse> from = Threads();
    kova::platform::SleepMs(static_cast<uint32_t>(idleSeconds) * 1000);
    const std::map<int, ThreadUse> to = Threads();
    stop_e(engine);
    delete engine;
    bareRunning = false;
    bare.join();
    std::printf("\nengine latency, speech end to result callback, less the server's answer time (%zu utterances):\n",
                engineMs.size());
    if (!engineMs.empty()) {
        std::printf("  median %.1f ms, worst %.1f ms\n", engineMs[engineMs.size() / 2], engineMs.back());
    }
    std::printf("\nlistening to silence at real-time pace for %d s, per thread:\n", idleSeconds);
    std::printf("  %-8s %-22s %12s %16s\n", "thread", "", "CPU of a core", "wake-ups per s");
    double engineCpu = 0, bareCpu = 0;
    long engineWakeUps = 0;
    for (const auto& [tid, end] : to) {
        const auto start = from.find(tid);
        if (start == from.end() || beforeEngine.count(tid)) continue;
        const double cpu = (end.cpuSeconds - start->second.cpuSeconds) / idleSeconds;
        const double wakes = static_cast<double>(end.wakeUps - start->second.wakeUps) / idleSeconds;
        const bool isBare = tid == bareThread;
        std::printf("  %-8d %-22s %11.2f %% %16.1f\n", tid, isBare ? "model alone" : "engine", 100 * cpu, wakes);
        if (isBare) {
            bareCpu = cpu;
        } else {
            engineCpu += cpu;
            engineWakeUps += end.wakeUps - start->second.wakeUps;
        }
    }
    std::printf("  engine in all: %.2f %% of a core, %.1f wake-ups per s; the model alone %.2f %%: the engine costs "
                "%.2f times its model\n",
                100 * engineCpu, static_cast<double>(engineWakeUps) / idleSeconds, 100 * bareCpu,
                bareCpu > 0 ? engineCpu / bareCpu : 0.0);
    return engineMs.size() == static_cast<std::size_t>(plays) * 3 ? 0 : 1;
}
