#include "audio/onnx_vad_model.h"

// The wrapper is initialised by hand with the version-16 function table, so
// a newer runtime library serves as long as it still offers that table.
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#ifdef _WIN32
#include <windows.h>

#endif

#include "common/audio_format.h"

namespace kova {
namespace {

constexpr uint32_t kOrtApiVersion = 16;

// Obtained once, when the library is loaded.
const OrtApi* const kOrtApi = [] {
    const OrtApiBase* base = OrtGetApiBase();
    const OrtApi* api = base ? base->GetApi(kOrtApiVersion) : nullptr;
    if (api) Ort::InitApi(api);
    return api;
}();

const char* const kInputNames[] = {"input", "sr", "h", "c"};
const char* const kOutputNames[] = {"output", "hn", "cn"};

// The runtime takes the model path in its own character type: the bytes as
// they are on Linux; UTF-16 on Windows, converted from the configuration's
// UTF-8 so a folder with non-ASCII letters still reaches its file.
#ifdef _WIN32
std::wstring RuntimePath(const std::string& path) {
    if (path.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                           nullptr, 0);
    if (length <= 0) {
        throw Ort::Exception("voice-activity model path \"" + path + "\" is not valid UTF-8", ORT_INVALID_ARGUMENT);
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), wide.data(),
                        length);
    return wide;
}
#else
const std::string& RuntimePath(const std::string& path) { return path; }
#endif

}  // namespace

struct OnnxVadModel::Runtime {
    // Buffers the tensors read and write in place; sized once, never moved.
    std::array<float, kBufferSamples> input{};
    int64_t sampleRate = kSampleRate;
    std::array<float, kStateSize> h{};
    std::array<float, kStateSize> c{};
    float score = 0.0f;
    std::array<float, kStateSize> hn{};
    std::array<float, kStateSize> cn{};
    const int64_t inputShape[2] = {1, static_cast<int64_t>(kBufferSamples)};
    const int64_t sampleRateShape[1] = {1};
    const int64_t stateShape[3] = {2, 1, 64};
    const int64_t scoreShape[2] = {1, 1};

    // Declared so they are released in the order values, memory
    // information, session, environment.
    Ort::Env env{nullptr};
    Ort::Session session{nullptr};
    Ort::MemoryInfo memoryInfo{nullptr};
    Ort::RunOptions runOptions{nullptr};
    std::array<Ort::Value, 4> inputValues{Ort::Value{nullptr}, Ort::Value{nullptr}, Ort::Value{nullptr},
                                          Ort::Value{nullptr}};
    std::array<Ort::Value, 3> outputValues{Ort::Value{nullptr}, Ort::Value{nullptr}, Ort::Value{nullptr}};
};

OnnxVadModel::OnnxVadModel(const std::string& modelPath) : runtime(new Runtime) {
    if (kOrtApi == nullptr) {
        throw Ort::Exception("the ONNX Runtime library offers no API version 16", ORT_NOT_IMPLEMENTED);
    }
    Runtime& r = *runtime;
    r.env = Ort::Env(ORT_LOGGING_LEVEL_ERROR, "OnnxVadModel");
    // The runtime's Windows build reports usage events to the system's
    // event tracing unless told not to, and a clinic's workstation sends
    // nothing anywhere but the audio to its own server. Turned off before
    // the first session, on every platform: the Linux builds we ship have
    // no such client, so there it changes nothing.
    r.env.DisableTelemetryEvents();
    r.memoryInfo = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeCPU);

    // One thread each and no spinning: the runtime's default pool spins
    // after every run and burns half a core to score 20 frames a second;
    // one thread scores a frame just as fast.
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    options.SetInterOpNumThreads(1);
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    options.AddConfigEntry("session.inter_op.allow_spinning", "0");
    r.session = Ort::Session(r.env, RuntimePath(modelPath).c_str(), options);

    // Every input and output is a tensor over the buffers above, made once:
    // a run reads the frame and the state where they lie and writes the
    // score and the next state into place, so scoring a buffer creates no
    // value and lets the runtime allocate no output.
    r.inputValues[0] = Ort::Value::CreateTensor<float>(r.memoryInfo, r.input.data(), r.input.size(), r.inputShape, 2);
    r.inputValues[1] = Ort::Value::CreateTensor<int64_t>(r.memoryInfo, &r.sampleRate, 1, r.sampleRateShape, 1);
    r.inputValues[2] = Ort::Value::CreateTensor<float>(r.memoryInfo, r.h.data(), r.h.size(), r.stateShape, 3);
    r.inputValues[3] = Ort::Value::CreateTensor<float>(r.memoryInfo, r.c.data(), r.c.size(), r.stateShape, 3);
    r.outputValues[0] = Ort::Value::CreateTensor<float>(r.memoryInfo, &r.score, 1, r.scoreShape, 2);
    r.outputValues[1] = Ort::Value::CreateTensor<float>(r.memoryInfo, r.hn.data(), r.hn.size(), r.stateShape, 3);
    r.outputValues[2] = Ort::Value::CreateTensor<float>(r.memoryInfo, r.cn.data(), r.cn.size(), r.stateShape, 3);
}

OnnxVadModel::~OnnxVadModel() = default;

float OnnxVadModel::Predict(const float* frame) {
    Runtime& r = *runtime;
    std::copy(frame, frame + kBufferSamples, r.input.begin());
    // A model whose outputs do not have the shapes above fails here with
    // the runtime's message, before anything is read.
    r.session.Run(r.runOptions, kInputNames, r.inputValues.data(), 4, kOutputNames, r.outputValues.data(), 3);
    // The next state is this run's output: 256 floats, cheaper to copy than
    // to keep two sets of values bound and swap them.
    r.h = r.hn;
    r.c = r.cn;
    return r.score;
}

void OnnxVadModel::ResetState() {
    runtime->h.fill(0.0f);
    runtime->c.fill(0.0f);
}

}  // namespace kova
