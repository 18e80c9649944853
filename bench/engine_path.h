#pragma once
// The engine's own capture path over a session, beside the quality tool's
// cut of it: the WAV replay device read by AudioCapture into the capture
// ring, each buffer analysed and stepped through the SpeechSegmenter with
// the real model, and each finished utterance taken as the recognition
// worker takes it (the bytes the segmenter copied out of the ring). The
// quality tool steps the core straight over the file's samples; the two
// must give the same utterances, byte for byte. Used by the quality tool's
// --engine-path mode and by the test that holds it on every list.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_capture.h"
#include "audio/finished_utterance.h"
#include "audio/onnx_vad_model.h"
#include "audio/speech_segmenter.h"
#include "common/messages.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/wav_replay_source.h"
#include "segmentation_quality.h"
#include "support/silent_console.h"

namespace kova::quality {

// How many times real time the replay runs: a buffer's wait comes to
// nanoseconds, so the capture thread reads as fast as it analyses.
inline constexpr double kUnpacedSpeed = 1e6;

// The engine's WAV replay device, unpaced, for exactly the session's whole
// buffers (the buffers the tool steps; the replay's own silence after the
// end is not read). Before each read, on the capture thread, it calls
// betweenBuffers, where the finished utterance is taken: the engine's worker
// takes each within a buffer's time in real time, and unpaced a thread of
// its own could fall behind and see one replaced. After the last buffer it
// says so and holds the next read until capture stops.
class SessionReplay : public platform::PcmSource {
public:
    SessionReplay(const std::string& wav, std::size_t buffers, std::function<void()> betweenBuffers)
        : inner(platform::MakeWavReplaySource(wav, kUnpacedSpeed, lines)), buffers(buffers),
          betweenBuffers(std::move(betweenBuffers)) {}

    bool Available() override { return inner->Available(); }
    std::string Supports(const platform::WaveFormat& f) override { return inner->Supports(f); }
    platform::OpenResult Open(std::string& error) override { return inner->Open(error); }
    void Begin() override { inner->Begin(); }
    void End() override { inner->End(); }
    void Close() override { inner->Close(); }
    void Interrupt() override {
        stopped.Set();
        inner->Interrupt();
    }
    long Read(uint8_t* dst, std::size_t bytes, uint32_t timeoutMs, const std::atomic<bool>& keepGoing,
              std::string& error) override {
        betweenBuffers();
        if (delivered == buffers) {
            allRead.Set();
            while (keepGoing) stopped.Wait(platform::kInfinite);
            return 0;
        }
        const long n = inner->Read(dst, bytes, timeoutMs, keepGoing, error);
        if (n == static_cast<long>(bytes)) ++delivered;
        return n;
    }
    std::string Describe() const override { return inner->Describe(); }

    // Waits until capture has analysed every buffer of the session.
    void AwaitAllRead() { allRead.Wait(platform::kInfinite); }

private:
    test::SilentConsole lines;  // the engine's lines are not what is compared
    std::unique_ptr<platform::PcmSource> inner;
    const std::size_t buffers;
    std::size_t delivered = 0;
    std::function<void()> betweenBuffers;
    platform::Event allRead{platform::EventReset::Manual, false};
    platform::Event stopped{platform::EventReset::Manual, false};
};

struct EngineRun {
    std::vector<std::string> utterances;  // each finished utterance's PCM bytes, in order
    int replaced = 0;                     // ended, then replaced before they were taken (none expected)
};

// One session through the engine's capture path with the real model, as one
// listening period from a fresh engine; logDir takes the daily log.
inline EngineRun RunEnginePath(const std::string& model, const std::string& wav, std::size_t buffers,
                               const Params& p, const std::string& logDir) {
    test::SilentConsole console;
    const Messages out(SystemSeconds, logDir, console);
    EngineRun run;
    FinishedUtterance taken;
    SpeechSegmenter* segmenter = nullptr;
    const auto take = [&] {
        if (segmenter && segmenter->Take(taken).taken) {
            run.utterances.emplace_back(reinterpret_cast<const char*>(taken.pcm.data()), taken.size);
        }
    };
    auto device = std::make_unique<SessionReplay>(wav, buffers, take);
    SessionReplay& replay = *device;
    AudioCapture capture(std::move(device), out);
    SpeechSegmenter speech(std::make_unique<OnnxVadModel>(model), out, p, capture.Ring());
    segmenter = &speech;
    capture.SetSink(&speech);
    if (!capture.Available() || !capture.Start()) throw std::runtime_error("cannot replay " + wav);
    replay.AwaitAllRead();
    capture.RequestStop();
    capture.AwaitStopped();
    take();
    capture.Shutdown();
    uint32_t starts[8];
    run.replaced = speech.ReplacedAfter(0, starts, 8);
    return run;
}

struct PathComparison {
    int tool = 0, engine = 0;  // utterances each cut
    int identical = 0;         // the n-th of each the same bytes
    int replaced = 0;
    std::string firstDifference;  // empty when all are identical
};

inline PathComparison CompareEnginePath(const std::string& model, const std::string& dir, const std::string& name,
                                        const Params& p, const std::string& logDir) {
    Session session(model, dir, name);
    const std::vector<std::string> tool = ToolUtterances(session, p);
    const EngineRun engine = RunEnginePath(model, dir + "/" + name + ".wav",
                                           session.scores.Samples().size() / kBufferSamples, p, logDir);
    PathComparison c;
    c.tool = static_cast<int>(tool.size());
    c.engine = static_cast<int>(engine.utterances.size());
    c.replaced = engine.replaced;
    const std::size_t both = std::min(tool.size(), engine.utterances.size());
    for (std::size_t i = 0; i < both; ++i) {
        if (tool[i] == engine.utterances[i]) {
            ++c.identical;
        } else if (c.firstDifference.empty()) {
            c.firstDifference = "utterance " + std::to_string(i + 1) + ": the tool's " +
                                std::to_string(tool[i].size() / kBufferBytes) + " buffers, the engine's " +
                                std::to_string(engine.utterances[i].size() / kBufferBytes);
        }
    }
    if (c.firstDifference.empty() && tool.size() != engine.utterances.size()) {
        c.firstDifference = "the tool cut " + std::to_string(tool.size()) + " utterances, the engine " +
                            std::to_string(engine.utterances.size());
    }
    if (c.firstDifference.empty() && c.replaced > 0) c.firstDifference = std::to_string(c.replaced) + " replaced";
    return c;
}

}  // namespace kova::quality
