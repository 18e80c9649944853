// The capture side with the WAV replay device (and devices of the test's
// own where a misbehaving one is needed), a counting sink in place of the
// segmenter.
#include "audio/audio_capture.h"

#include "audio/buffer_analysis.h"

#include <gtest/gtest.h>

#include <sstream>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>

#include "platform/wav_replay_source.h"
#include "support/scratch_dir.h"
#include "support/recording_console.h"
#include "support/scripted_source.h"
#include "support/wait.h"
#include "support/wav_fixture.h"

// Every allocation of this program is counted, to show the path under
// test makes none per buffer.
#include "support/counting_new.h"

namespace kova {
namespace {

using platform::Event;
using platform::EventReset;

struct Step {
    int32_t k;
    float energy, first, last;
};

// Records every step; no allocation per step (the record is sized once).
class CountingSink : public FrameSink {
public:
    CountingSink() { steps.reserve(4000); }
    void Step(const float* frame, float energy, int32_t k) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (steps.size() < steps.capacity()) steps.push_back({k, energy, frame[0], frame[799]});
        if (++count >= waitFor) reached.Set();
        if (throwing) throw std::runtime_error("model failed");
    }
    void DeviceInterrupted() override { ++interruptions; }
    // Waits until count reaches n (at most 10 s).
    bool WaitFor(int n) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            waitFor = n;
            if (count >= n) return true;
            reached.Reset();
        }
        return reached.Wait(10000) == platform::kWaitSignaled;
    }
    int Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    std::mutex mutex;
    std::vector<kova::Step> steps;
    int count = 0;
    int waitFor = 1 << 30;
    std::atomic<bool> throwing{false};
    std::atomic<int> interruptions{0};
    Event reached{EventReset::Manual, false};
};

// Polls the capture's status until it is wanted (at most 5 s).
bool Reaches(const AudioCapture& capture, DeviceStatus wanted) {
    for (int i = 0; i < 500 && capture.Status() != wanted; ++i) platform::SleepMs(10);
    return capture.Status() == wanted;
}

std::unique_ptr<platform::PcmSource> Replay(const std::string& path, double speed,
                                            Console& console = StandardConsole()) {
    return platform::MakeWavReplaySource(path, speed, console);
}

// Logs the device operations, to see the order of the teardown; with
// holdEnd, the stop sequence waits in End until the test sets it.
class LoggingDevice : public platform::PcmSource {
public:
    explicit LoggingDevice(std::unique_ptr<platform::PcmSource> inner) : inner(std::move(inner)) {}
    bool Available() override { return inner->Available(); }
    std::string Supports(const platform::WaveFormat& f) override { return inner->Supports(f); }
    platform::OpenResult Open(std::string& error) override { return inner->Open(error); }
    void Begin() override { inner->Begin(); }
    void End() override {
        Note("End");
        if (holdEnd) holdEnd->Wait(10000);
        inner->End();
    }
    void Close() override {
        Note("Close");
        inner->Close();
    }
    void Interrupt() override { inner->Interrupt(); }
    long Read(uint8_t* dst, std::size_t bytes, uint32_t timeoutMs, const std::atomic<bool>& go,
              std::string& error) override {
        return inner->Read(dst, bytes, timeoutMs, go, error);
    }
    std::string Describe() const override { return inner->Describe(); }
    void Note(const char* what) {
        std::lock_guard<std::mutex> lock(m);
        (*calls) += what;
        (*calls) += " ";
    }
    std::unique_ptr<platform::PcmSource> inner;
    std::mutex m;
    std::string* calls = nullptr;
    Event* holdEnd = nullptr;
};

struct Capture : ::testing::Test {
    test::ScratchDir dir;
    test::RecordingConsole console;
    Messages log{[] { return int64_t{1709560029}; }, "log", console};
    CountingSink sink;
};

TEST_F(Capture, BuffersArriveInRingOrderWithEnergyAndFrame) {
    test::WriteWav("in.wav", test::Buffers({0, -32768, 1000, 1}));
    AudioCapture capture(Replay("in.wav", 20), log);
    capture.SetSink(&sink);
    ASSERT_TRUE(capture.Start());
    ASSERT_TRUE(sink.WaitFor(5));
    capture.RequestStop();
    const struct {
        float energy, sample;
    } expected[] = {{0.0f, 0.0f}, {20.794415f, -1.0f}, {13.815511f, 1000.0f / 32768}, {0.0f, 1.0f / 32768},
                    {0.0f, 0.0f}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink.steps[i].k, i);
        EXPECT_NEAR(sink.steps[i].energy, expected[i].energy, 1e-4);
        EXPECT_EQ(sink.steps[i].first, expected[i].sample);
        EXPECT_EQ(sink.steps[i].last, expected[i].sample);
    }
}

TEST_F(Capture, The401stBufferIsPositionZeroAgainAndNothingIsAllocated) {
    test::WriteWav("in.wav", test::Buffers({100}));
    AudioCapture capture(Replay("in.wav", 400), log);
    capture.SetSink(&sink);
    ASSERT_TRUE(capture.Start());
    ASSERT_TRUE(sink.WaitFor(50));
    const long before = allocations;
    ASSERT_TRUE(sink.WaitFor(450));
    const long during = allocations - before;
    capture.RequestStop();
    EXPECT_EQ(during, 0) << "allocations while 400 buffers went through";
    for (int i = 0; i < 401; ++i) ASSERT_EQ(sink.steps[i].k, i % 400) << i;
}

TEST_F(Capture, StartIsRefusedWhileRunningAndUntilTheStopIsAcknowledged) {
    test::WriteWav("in.wav", test::Buffers({100}));
    std::string calls;
    Event holdEnd{EventReset::Manual, false};
    auto device = std::make_unique<LoggingDevice>(platform::MakeWavReplaySource("in.wav", 1));  // 50 ms a buffer
    device->calls = &calls;
    device->holdEnd = &holdEnd;  // the capture thread is still closing the device until the test says
    AudioCapture capture(std::move(device), log);
    capture.SetSink(&sink);
    ASSERT_TRUE(capture.Start()) << "a start right after creation is honoured";
    console.Clear();
    EXPECT_FALSE(capture.Start());
    capture.RequestStop();
    EXPECT_FALSE(capture.Start()) << "the capture thread has not yet closed the device";
    EXPECT_EQ(console.Out(), "AD: Still Running\nAD: Still Running\n");
    holdEnd.Set();
    for (int i = 0; i < 200 && capture.IsRunning(); ++i) platform::SleepMs(10);
    EXPECT_FALSE(capture.IsRunning());
    const int steps = sink.Count();
    EXPECT_TRUE(capture.Start());
    ASSERT_TRUE(sink.WaitFor(steps + 1));
    EXPECT_EQ(sink.steps[steps].k, 0) << "each start begins at ring position 0";
}

TEST_F(Capture, AStopRequestWhileWaitingOnlySetsTheFlag) {
    test::WriteWav("in.wav", test::Buffers({100}));
    AudioCapture capture(Replay("in.wav", 20), log);
    capture.SetSink(&sink);
    capture.RequestStop();
    EXPECT_FALSE(capture.IsRunning());
    ASSERT_TRUE(capture.Start());
    EXPECT_TRUE(sink.WaitFor(3));
}

TEST_F(Capture, BuffersReturnedByTheResetAreNeverAnalysed) {
    test::WriteWav("in.wav", test::Buffers({100}));
    // The scripted source, never pulled out, counts the buffers the device
    // really filled, to compare with the steps.
    auto source = std::make_unique<test::ScriptedSource>(platform::MakeWavReplaySource("in.wav", 20), -1, 0);
    test::ScriptedSource* counting = source.get();
    AudioCapture capture(std::move(source), log);
    capture.SetSink(&sink);
    ASSERT_TRUE(capture.Start());
    ASSERT_TRUE(sink.WaitFor(10));
    capture.RequestStop();
    for (int i = 0; i < 200 && capture.IsRunning(); ++i) platform::SleepMs(10);
    ASSERT_FALSE(capture.IsRunning());
    EXPECT_EQ(sink.Count(), counting->filled.load()) << "the ~390 buffers handed back by the reset were analysed";
}

// Pulled out after five buffers, missing at the first attempt to open it
// again, there at the second: each event is said once, on the console and in
// the daily log, the sink is told, and recording resumes.
TEST_F(Capture, ALostDeviceIsLookedForAgainAndRecordingResumes) {
    test::WriteWav("in.wav", test::Buffers({100}));
    auto source = std::make_unique<test::ScriptedSource>(platform::MakeWavReplaySource("in.wav", 20), 5, 1);
    test::ScriptedSource* scripted = source.get();
    // The device waits shortened, as a test scripts its clocks.
    AudioCapture capture(std::move(source), log, CaptureTiming{1000, 100, 300});
    capture.SetSink(&sink);
    console.Clear();
    ASSERT_TRUE(capture.Start());
    ASSERT_TRUE(sink.WaitFor(5));
    EXPECT_TRUE(Reaches(capture, DeviceStatus::Lost)) << "lost, and missing at the first attempt";
    const bool resumed = sink.WaitFor(15);
    EXPECT_EQ(capture.Status(), DeviceStatus::Hearing);
    capture.RequestStop();
    for (int i = 0; i < 300 && capture.IsRunning(); ++i) platform::SleepMs(10);
    const std::string err = console.StandardError();
    ASSERT_TRUE(resumed) << err;
    EXPECT_FALSE(capture.IsRunning());
    EXPECT_EQ(scripted->failedOpens, 1);
    EXPECT_EQ(sink.interruptions, 1);
    const std::string daily = test::ReadFile(log.Log().CurrentFileName());
    for (const char* line : {"AD: ** test device lost (stopped delivering audio: unplugged); trying to open it again",
                             "AD: ** cannot open test device: no such device; trying again every 0.3 s",
                             "AD: test device is back: recording again"}) {
        EXPECT_EQ(test::Occurrences(err, line), 1) << line << "\n" << err;
        EXPECT_EQ(test::Occurrences(daily, line), 1) << line << "\n" << daily;
    }
}

// A device that never comes back: stopping and shutting down still return
// at once, not at the end of a wait between attempts.
TEST_F(Capture, StopAndShutdownDuringTheAttemptsReturnPromptly) {
    test::WriteWav("in.wav", test::Buffers({100}));
    auto source = std::make_unique<test::ScriptedSource>(platform::MakeWavReplaySource("in.wav", 20), 0, 1 << 30);
    source->unplugged = true;
    const CaptureTiming timing{1000, 100, 5000};
    auto capture = std::make_unique<AudioCapture>(std::move(source), log, timing);
    console.Clear();
    ASSERT_TRUE(capture->Start());
    platform::SleepMs(300);  // past the first attempt, into the 5 s wait
    auto began = std::chrono::steady_clock::now();
    capture->RequestStop();
    for (int i = 0; i < 1000 && capture->IsRunning(); ++i) platform::SleepMs(5);
    const auto stopped = std::chrono::steady_clock::now() - began;
    EXPECT_FALSE(capture->IsRunning());
    EXPECT_LT(stopped, std::chrono::milliseconds(timing.reopenMs)) << "the stop waited out the attempt";

    ASSERT_TRUE(capture->Start());
    platform::SleepMs(300);
    began = std::chrono::steady_clock::now();
    capture.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(timing.reopenMs));
    const std::string err = console.StandardError();
    EXPECT_NE(err.find("KOVA: ** Could not open recording device !!!\nKOVA: ** PLEASE CHECK SYSTEM AUDIO DEVICE !!!\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("AD: ** cannot open test device: no such device; trying again while listening"),
              std::string::npos)
        << err;
    // Each line of the daily log carries its date, the open failure's two
    // included.
    const std::string daily = test::ReadFile(log.Log().CurrentFileName());
    EXPECT_EQ(test::Occurrences(daily, test::TextLines("(20240304-22:47:09) KOVA: ** Could not open recording device !!!\n"
                                                       "(20240304-22:47:09) KOVA: ** PLEASE CHECK SYSTEM AUDIO DEVICE !!!\n")),
              2)
        << daily;
    std::istringstream lines(daily);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("(20240304-22:47:09) ", 0), 0u) << line;
}

// The replay device with a file that is not there yet: recorded once it is.
TEST_F(Capture, AReplayFileThatAppearsLaterIsRecorded) {
    console.Clear();
    AudioCapture capture(Replay("later.wav", 20, console), log);
    capture.SetSink(&sink);
    EXPECT_TRUE(capture.Available()) << "a missing file is looked for again";
    ASSERT_TRUE(capture.Start());
    EXPECT_EQ(capture.Status(), DeviceStatus::Missing);
    platform::SleepMs(300);
    test::WriteWav("later.wav", test::Buffers({100}));
    const bool recorded = sink.WaitFor(3);
    capture.RequestStop();
    for (int i = 0; i < 300 && capture.IsRunning(); ++i) platform::SleepMs(10);
    const std::string err = console.StandardError();
    EXPECT_TRUE(recorded) << err;
    EXPECT_NE(err.find("No audio device!!!"), std::string::npos) << err;
    EXPECT_NE(err.find("AD: replay of later.wav is back: recording again"), std::string::npos) << err;
}

TEST_F(Capture, AFailingStepIsReportedOnceAndCaptureGoesOn) {
    test::WriteWav("in.wav", test::Buffers({100}));
    AudioCapture capture(Replay("in.wav", 100), log);
    capture.SetSink(&sink);
    sink.throwing = true;
    console.Clear();
    ASSERT_TRUE(capture.Start());
    ASSERT_TRUE(sink.WaitFor(450)) << "buffers are re-queued after a failed step";
    capture.RequestStop();
    for (int i = 0; i < 200 && capture.IsRunning(); ++i) platform::SleepMs(10);
    EXPECT_EQ(console.StandardError(),
              "AD: replay of in.wav: hearing audio\nexception: model failed\nAD: replay of in.wav: stopped\n");
}

TEST_F(Capture, ShutdownWhileRunningClosesTheDeviceFirst) {
    test::WriteWav("in.wav", test::Buffers({100}));
    std::string calls;
    auto device = std::make_unique<LoggingDevice>(platform::MakeWavReplaySource("in.wav", 20));
    device->calls = &calls;
    {
        AudioCapture capture(std::move(device), log);
        capture.SetSink(&sink);
        ASSERT_TRUE(capture.Start());
        ASSERT_TRUE(sink.WaitFor(3));
    }
    EXPECT_EQ(calls.substr(0, 10), "End Close ") << calls;

    // Destroyed right after a start, before the thread ever ran: the device
    // opened by the start is closed all the same.
    calls.clear();
    device = std::make_unique<LoggingDevice>(platform::MakeWavReplaySource("in.wav", 20));
    device->calls = &calls;
    {
        AudioCapture capture(std::move(device), log);
        ASSERT_TRUE(capture.Start());
    }
    EXPECT_EQ(calls.substr(0, 10), "End Close ") << calls;
}

TEST_F(Capture, WithoutADeviceCaptureIsUnavailable) {
    console.Clear();
    AudioCapture capture(nullptr, log);
    EXPECT_NE(console.StandardError().find("No audio device!!!\n"), std::string::npos);
    EXPECT_FALSE(capture.Available());
    console.Clear();
    EXPECT_TRUE(capture.Start());
    EXPECT_NE(console.Out().find("No audio device"), std::string::npos);
}

// A device that does not deliver 16 kHz mono 16-bit is a device lost, not
// one listened to in silence: its line goes to the console and the daily
// log, capture keeps looking for it, and a correct device put back (the
// replayed file replaced) is recorded.
TEST_F(Capture, ADeviceInTheWrongFormatIsLostUntilACorrectOneComes) {
    const struct {
        const char* name;
        uint32_t rate;
        uint16_t channels;
        const char* reason;
    } rows[] = {
        {"8 kHz", 8000, 1, "holds format 1, 1 channel(s), 8000 Hz, 16 bits"},
        {"stereo", 16000, 2, "holds format 1, 2 channel(s), 16000 Hz, 16 bits"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::WriteWav("in.wav", test::Buffers({100, 100}), row.rate, row.channels);
        console.Clear();
        CountingSink counting;
        AudioCapture capture(Replay("in.wav", 20, console), log, CaptureTiming{1000, 100, 300});
        capture.SetSink(&counting);
        EXPECT_TRUE(capture.Available()) << "a device in the wrong format is looked for again";
        EXPECT_EQ(capture.Status(), DeviceStatus::Stopped);
        ASSERT_TRUE(capture.Start());
        EXPECT_EQ(capture.Status(), DeviceStatus::WrongFormat);
        platform::SleepMs(500);  // past two attempts to open it again
        EXPECT_EQ(capture.Status(), DeviceStatus::WrongFormat);
        const std::string wrong = "AD: ** cannot open replay of in.wav: in.wav: " + std::string(row.reason);
        const std::string daily = test::ReadFile(log.Log().CurrentFileName());
        EXPECT_EQ(test::Occurrences(console.StandardError(), wrong), 1) << console.StandardError();
        EXPECT_EQ(test::Occurrences(daily, wrong), 1) << daily;
        EXPECT_EQ(counting.Count(), 0) << "nothing is heard from a device in the wrong format";

        test::WriteWav("in.wav", test::Buffers({100}));
        const bool recorded = counting.WaitFor(3);
        EXPECT_EQ(capture.Status(), DeviceStatus::Hearing);
        capture.RequestStop();
        capture.AwaitStopped();
        EXPECT_EQ(capture.Status(), DeviceStatus::Stopped);
        const std::string err = console.StandardError();
        EXPECT_TRUE(recorded) << err;
        EXPECT_NE(err.find("AD: replay of in.wav is back: recording again"), std::string::npos) << err;
    }
}

// A device that comes back in another format (ALSA or wave-in refusing
// 16 kHz mono 16-bit, or settling on another rate) is still waited for,
// and said so once; the status tells a host each step.
TEST_F(Capture, ADeviceThatComesBackInTheWrongFormatIsStillWaitedFor) {
    test::WriteWav("in.wav", test::Buffers({100}));
    auto source = std::make_unique<test::ScriptedSource>(platform::MakeWavReplaySource("in.wav", 20), 5, 2);
    source->failAs = platform::OpenResult::WrongFormat;
    AudioCapture capture(std::move(source), log, CaptureTiming{1000, 100, 300});
    capture.SetSink(&sink);
    console.Clear();
    ASSERT_TRUE(capture.Start());
    EXPECT_EQ(capture.Status(), DeviceStatus::Hearing);
    ASSERT_TRUE(sink.WaitFor(5));
    EXPECT_TRUE(Reaches(capture, DeviceStatus::WrongFormat));
    const bool resumed = sink.WaitFor(15);
    EXPECT_EQ(capture.Status(), DeviceStatus::Hearing);
    capture.RequestStop();
    capture.AwaitStopped();
    const std::string err = console.StandardError();
    ASSERT_TRUE(resumed) << err;
    const std::string daily = test::ReadFile(log.Log().CurrentFileName());
    const std::string wrong = "AD: ** cannot open test device: records 8000 Hz, 2 channel(s); trying again every 0.3 s";
    EXPECT_EQ(test::Occurrences(err, wrong), 1) << err;
    EXPECT_EQ(test::Occurrences(daily, wrong), 1) << daily;
}

// What a host reads of the device while listening, and the daily-log line
// of each change: hearing audio, or waiting for a device that is missing,
// lost or in the wrong format; stopped once listening stopped.
TEST_F(Capture, TheStatusSaysWhetherAudioIsHeardAndEachChangeIsLogged) {
    test::WriteWav("in.wav", test::Buffers({100}));
    test::WriteWav("8k.wav", test::Buffers({100}), 8000);
    const struct {
        const char* name;
        std::function<std::unique_ptr<platform::PcmSource>()> device;
        DeviceStatus listening;
        const char* line;  // the change's line in the daily log
    } rows[] = {
        {"no device", [] { return nullptr; }, DeviceStatus::Missing,
         "AD: ** no recording device: waiting for the device: it is missing"},
        {"a file not there", [] { return Replay("absent.wav", 20); }, DeviceStatus::Missing,
         "AD: ** replay of absent.wav: waiting for the device: it is missing"},
        {"8 kHz", [] { return Replay("8k.wav", 20); }, DeviceStatus::WrongFormat,
         "AD: ** replay of 8k.wav: waiting for the device: it does not record 16 kHz mono 16-bit PCM"},
        {"a device", [] { return Replay("in.wav", 20); }, DeviceStatus::Hearing, "AD: replay of in.wav: hearing audio"},
        {"unplugged for good",
         [] { return std::make_unique<test::ScriptedSource>(platform::MakeWavReplaySource("in.wav", 20), 3, 1 << 30); },
         DeviceStatus::Lost, "AD: ** test device: waiting for the device: it was lost"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all("log");
        AudioCapture capture(row.device(), log, CaptureTiming{1000, 100, 300});
        EXPECT_EQ(capture.Status(), DeviceStatus::Stopped);
        ASSERT_TRUE(capture.Start());
        EXPECT_TRUE(test::WaitUntil([&] { return capture.Status() == row.listening; }, 5000))
            << static_cast<int>(capture.Status());
        capture.RequestStop();
        capture.AwaitStopped();
        EXPECT_EQ(capture.Status(), DeviceStatus::Stopped);
        const std::string daily = test::ReadFile(log.Log().CurrentFileName());
        EXPECT_EQ(test::Occurrences(daily, row.line), 1) << daily;
        EXPECT_NE(daily.find(": stopped"), std::string::npos) << daily;
    }
}

// The level meter: every second buffer, the loudness of the two in dB below
// full scale and the sink's score.
TEST_F(Capture, TheLevelListenerHearsEveryTwoBuffers) {
    // Buffers at half scale and at digital silence, in turns of two.
    std::vector<int16_t> samples;
    for (int pair = 0; pair < 10; ++pair) samples.insert(samples.end(), 2 * kBufferSamples, pair % 2 ? 0 : 16384);
    test::WriteWav("in.wav", samples);
    AudioCapture capture(Replay("in.wav", 20), log);
    capture.SetSink(&sink);
    std::mutex mutex;
    std::vector<float> levels;
    capture.SetLevelListener([&](float dbfs, float score) {
        std::lock_guard<std::mutex> lock(mutex);
        levels.push_back(dbfs);
        EXPECT_EQ(score, 0.0f) << "the counting sink scores nothing";
    });
    ASSERT_TRUE(capture.Start());
    ASSERT_TRUE(sink.WaitFor(20));
    capture.RequestStop();
    capture.AwaitStopped();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(levels.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // Half scale is -6.02 dBFS; silence the floor of a mean square of 1.
        EXPECT_NEAR(levels[i], i % 2 ? -90.31f : -6.02f, 0.01f);
    }
}

TEST(BufferEnergy, SilenceAndFullScale) {
    int16_t samples[800] = {};
    EXPECT_EQ(BufferEnergy(samples), 0.0f);
    for (int16_t& s : samples) s = -32768;
    EXPECT_NEAR(BufferEnergy(samples), std::log(1073741824.0), 1e-5);
    for (int16_t& s : samples) s = 1;
    EXPECT_EQ(BufferEnergy(samples), 0.0f) << "ln(1) = 0";
}

}  // namespace
}  // namespace kova
