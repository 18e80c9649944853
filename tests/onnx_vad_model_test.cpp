// The real voice-activity model on real speech.
#include "audio/onnx_vad_model.h"

#include <gtest/gtest.h>

#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <fstream>
#include <iterator>

#include "common/audio_format.h"
#include "common/wav_file.h"
#include "support/scratch_dir.h"

// Every allocation of this program is counted, to show the path under
// test makes none per buffer.
#include "support/counting_new.h"

namespace kova {
namespace {

std::vector<std::array<float, kBufferSamples>> Frames(const std::string& wav) {
    std::vector<int16_t> samples;
    std::string error;
    EXPECT_TRUE(ReadWavFile(wav, samples, error)) << error << " (see tests/data/README.md to make it)";
    std::vector<std::array<float, kBufferSamples>> frames(samples.size() / kBufferSamples);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t i = 0; i < kBufferSamples; ++i) {
            frames[f][i] = static_cast<float>(samples[f * kBufferSamples + i]) * (1.0f / 32768.0f);
        }
    }
    return frames;
}

TEST(OnnxVadModel, SpeechScoresHighAndSilenceLow) {
    OnnxVadModel model(KOVA_VAD_MODEL);
    const auto frames = Frames(std::string(KOVA_TEST_DATA) + "/open_the_chart.wav");
    ASSERT_GT(frames.size(), 40u);
    std::vector<float> scores;
    for (const auto& frame : frames) scores.push_back(model.Predict(frame.data()));
    // The file has 0.6 s of silence, about 1.4 s of speech, 0.8 s of silence.
    const float leadingMax = *std::max_element(scores.begin(), scores.begin() + 10);
    const float speechMax = *std::max_element(scores.begin() + 12, scores.end() - 16);
    EXPECT_LT(leadingMax, 0.35f);
    EXPECT_GT(speechMax, 0.5f);
    EXPECT_LT(scores.back(), 0.35f) << "the trailing silence scores low again";
}

// The runtime's own Run allocates inside (its execution frame and the
// recurrent kernel's scratch, about 400 blocks a run with the 1.30 library),
// which no caller can change; a model step must add nothing to that. The
// reference is a bare session run over values made once.
TEST(OnnxVadModel, AStepAllocatesNoMoreThanTheRuntimesOwnRun) {
    const auto frames = Frames(std::string(KOVA_TEST_DATA) + "/open_the_chart.wav");
    ASSERT_FALSE(frames.empty());

    Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "bare");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    options.SetInterOpNumThreads(1);
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    options.AddConfigEntry("session.inter_op.allow_spinning", "0");
#ifdef _WIN32
    const std::string narrow = KOVA_VAD_MODEL;
    const std::wstring modelPath(narrow.begin(), narrow.end());  // the test's path is ASCII
#else
    const std::string modelPath = KOVA_VAD_MODEL;
#endif
    Ort::Session session(env, modelPath.c_str(), options);
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeCPU);
    std::array<float, kBufferSamples> input{};
    int64_t rate = kSampleRate;
    std::array<float, 128> h{}, c{}, hn{}, cn{};
    float score = 0;
    const int64_t inputShape[] = {1, 800}, rateShape[] = {1}, stateShape[] = {2, 1, 64}, scoreShape[] = {1, 1};
    Ort::Value inputs[] = {Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), inputShape, 2),
                           Ort::Value::CreateTensor<int64_t>(memory, &rate, 1, rateShape, 1),
                           Ort::Value::CreateTensor<float>(memory, h.data(), h.size(), stateShape, 3),
                           Ort::Value::CreateTensor<float>(memory, c.data(), c.size(), stateShape, 3)};
    Ort::Value outputs[] = {Ort::Value::CreateTensor<float>(memory, &score, 1, scoreShape, 2),
                            Ort::Value::CreateTensor<float>(memory, hn.data(), hn.size(), stateShape, 3),
                            Ort::Value::CreateTensor<float>(memory, cn.data(), cn.size(), stateShape, 3)};
    const char* inNames[] = {"input", "sr", "h", "c"};
    const char* outNames[] = {"output", "hn", "cn"};
    auto bareRun = [&](const float* frame) {
        std::copy(frame, frame + kBufferSamples, input.begin());
        session.Run(Ort::RunOptions{nullptr}, inNames, inputs, 4, outNames, outputs, 3);
        h = hn;
        c = cn;
    };

    OnnxVadModel model(KOVA_VAD_MODEL);
    model.Predict(frames[0].data());  // each first run plans its arena
    bareRun(frames[0].data());
    long bare = 0, step = 0;
    for (const auto& frame : frames) {
        long before = allocations;
        bareRun(frame.data());
        bare += allocations - before;
        before = allocations;
        model.Predict(frame.data());
        step += allocations - before;
    }
    EXPECT_LE(step, bare) << frames.size() << " steps";
}

TEST(OnnxVadModel, TheRecurrentStateFeedsBackUntilReset) {
    OnnxVadModel model(KOVA_VAD_MODEL);
    const auto frames = Frames(std::string(KOVA_TEST_DATA) + "/open_the_chart.wav");
    const auto& voiced = frames[20];
    const float first = model.Predict(voiced.data());
    const float second = model.Predict(voiced.data());
    EXPECT_NE(first, second);
    model.ResetState();
    EXPECT_EQ(model.Predict(voiced.data()), first);
}

TEST(OnnxVadModel, AMissingFileRaisesTheRuntimesError) {
    test::ScratchDir dir;
    try {
        OnnxVadModel model("missing.onnx");
        ADD_FAILURE() << "no exception";
    } catch (const Ort::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("missing.onnx"), std::string::npos) << e.what();
        EXPECT_EQ(e.GetOrtErrorCode(), ORT_NO_SUCHFILE);
    }
}

TEST(OnnxVadModel, AModelWithOtherInputNamesFailsAtTheFirstPrediction) {
    test::ScratchDir dir;
    std::ifstream in(KOVA_VAD_MODEL, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Rename the value "input" everywhere it is referenced (protobuf
    // strings of length 5, so attributes such as input_forget stay): still a
    // valid model, but not one with the interface the engine needs.
    const std::string name("\x05input", 6);
    std::size_t renamed = 0;
    for (std::size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + name.size())) {
        bytes[at + 5] = 'X';
        ++renamed;
    }
    ASSERT_GT(renamed, 0u);
    test::WriteFile("renamed.onnx", bytes);

    OnnxVadModel model("renamed.onnx");
    const float silence[kBufferSamples] = {};
    EXPECT_THROW(model.Predict(silence), Ort::Exception);
}

TEST(OnnxVadModel, APathWithNonAsciiBytesReachesTheFile) {
    test::ScratchDir dir;
    // The file gets the UTF-8 name also on Windows, whose narrow paths are
    // not UTF-8.
    std::filesystem::copy_file(KOVA_VAD_MODEL, std::filesystem::u8path("모델 silero.onnx"));
    OnnxVadModel model("모델 silero.onnx");
    const float silence[kBufferSamples] = {};
    EXPECT_LT(model.Predict(silence), 0.35f);
}

}  // namespace
}  // namespace kova
