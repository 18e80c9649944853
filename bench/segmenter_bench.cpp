// One segmenter step with the real model on an 800-sample frame (model run
// plus segmenter), as a fraction of the 50 ms a buffer lasts, with the
// score-and-rise rule alone (/0) and with every room rule at the shipped
// values, the model's input level among them (/1); the beep check's meter
// alone, the same way; and the process's CPU use while stepping at
// real-time pace.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "audio/buffer_analysis.h"
#include "audio/onnx_vad_model.h"
#include "audio/speech_segmenter.h"
#include "audio/tone_meter.h"
#include "common/wav_file.h"
#include "segmentation_quality.h"

namespace {

using kova::kBufferSamples;

std::vector<int16_t> SpeechSamples() {
    std::vector<int16_t> samples;
    std::string error;
    if (!kova::ReadWavFile(KOVA_SPEECH_WAV, samples, error)) throw std::runtime_error(error);
    samples.resize(samples.size() / kBufferSamples * kBufferSamples);
    return samples;
}

// Each buffer as the capture thread gives it to the segmenter.
std::vector<float> SpeechFrames() {
    const std::vector<int16_t> samples = SpeechSamples();
    std::vector<float> frames(samples.size());
    for (std::size_t at = 0; at < samples.size(); at += kBufferSamples) kova::ToFrame(&samples[at], &frames[at]);
    return frames;
}

// Each buffer's energy, as the capture thread measures it.
std::vector<float> SpeechEnergies() {
    const std::vector<int16_t> samples = SpeechSamples();
    std::vector<float> energies;
    for (std::size_t at = 0; at < samples.size(); at += kBufferSamples) energies.push_back(kova::BufferEnergy(&samples[at]));
    return energies;
}

// The room rules as cfg/kova_config.json ships them.
kova::quality::Params Shipped() {
    std::ifstream in(KOVA_SHIPPED_CONFIG);
    return kova::quality::ParamsFromConfig(kova::Json::parse(in), KOVA_SHIPPED_CONFIG);
}

// Energy threshold 1e9: no start is ever announced, so only the step is
// timed.
kova::SegmentationSettings Timed(bool roomRules, kova::SegmentationSettings s) {
    s.energyThreshold = 1e9f;
    s.minSilenceMs = 300;
    s.minSpeechMs = 250;
    if (!roomRules) {
        s.floor.reset();
        s.speech = {};
    }
    return s;
}

struct Rig {
    explicit Rig(bool roomRules = false, const kova::quality::Params& shipped = Shipped())
        : frames(SpeechFrames()),
          energies(SpeechEnergies()),
          log([] { return int64_t{0}; }, "/tmp/kova-bench-log"),
          segmenter(std::make_unique<kova::OnnxVadModel>(KOVA_VAD_MODEL), log, Timed(roomRules, shipped), nullptr) {
        for (int32_t k = 0; k <= 21; ++k) Step();  // warm-up
    }
    // The next buffer of the speech, over and over, as the capture thread
    // steps it: the frame, its energy and the next ring position.
    void Step() {
        const std::size_t b = next % energies.size();
        segmenter.Step(frames.data() + b * kBufferSamples, energies[b], static_cast<int32_t>(next % 400));
        ++next;
    }
    std::size_t next = 0;
    std::vector<float> frames;
    std::vector<float> energies;
    kova::Messages log;
    kova::SpeechSegmenter segmenter;
};

void BM_StepWithRealModel(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) rig.Step();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The share of each buffer's 50 ms that scoring it takes.
    state.counters["percent_of_50ms_budget"] =
        100.0 * elapsed.count() / (static_cast<double>(state.iterations()) * 0.050);
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StepWithRealModel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What the beep check adds to every step it is on for.
void BM_ToneMeter(benchmark::State& state) {
    const std::vector<float> frames = SpeechFrames();
    const std::size_t count = frames.size() / kBufferSamples;
    kova::ToneMeter meter;
    std::size_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(meter.Measure(frames.data() + (i++ % count) * kBufferSamples));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["percent_of_50ms_budget"] =
        100.0 * elapsed.count() / (static_cast<double>(state.iterations()) * 0.050);
}
BENCHMARK(BM_ToneMeter)->Unit(benchmark::kMicrosecond);

void BM_RealTimePaceCpu(benchmark::State& state) {
    Rig rig;
    constexpr int kFrames = 40;  // 2 s of audio
    for (auto _ : state) {
        const std::clock_t cpuStart = std::clock();
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            rig.Step();
            next += std::chrono::milliseconds(50);
            std::this_thread::sleep_until(next);
        }
        const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpuSeconds / (kFrames * 0.050);
    }
}
BENCHMARK(BM_RealTimePaceCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
