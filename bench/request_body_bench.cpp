// Building the request body for the longest utterance (638400 bytes of PCM,
// 851200 Base64 characters): done once per utterance on the worker thread
// before the exchange starts.
#include <benchmark/benchmark.h>

#include <vector>

#include "asr/request_body.h"
#include "common/audio_format.h"

static void BM_BuildRequestBodyLongestUtterance(benchmark::State& state) {
    const std::size_t length = 399 * kova::kBufferBytes;
    std::vector<uint8_t> pcm(length);
    for (std::size_t i = 0; i < length; ++i) pcm[i] = static_cast<uint8_t>(i * 7);
    const kova::Json vocabulary = {{"ko", {{"UserCtx", "치과 영상 진료실"}}}};
    for (auto _ : state) {
        std::string body = kova::BuildRequestBody(pcm.data(), length, "ko", vocabulary);
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
}
BENCHMARK(BM_BuildRequestBodyLongestUtterance)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
