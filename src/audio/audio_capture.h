#pragma once
// The recording side: the device and the capture thread that reads it
// buffer by buffer into the capture ring and analyses each buffer in ring
// order.
//
// Owned by the engine. Create/Start/RequestStop/AwaitStopped/Shutdown come
// from the host's thread; the capture thread steps the segmenter, which
// copies each finished utterance out of the ring on the same thread. Waits
// for the device have a time limit, so a device that stops delivering cannot
// hang a stop or the engine's destruction.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/audio_format.h"
#include "audio/frame_sink.h"
#include "common/messages.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/pcm_source.h"

namespace kova {

// How long capture waits on a device. Tests shorten them, as they script
// the clocks.
struct CaptureTiming {
    // How long a read may wait for a buffer before the device is taken as
    // lost (a buffer is due every 50 ms).
    uint32_t deviceWaitMs = 1000;
    // While listening without a device (missing at the start, or lost),
    // capture tries to open it again after the first wait, then after each
    // later one.
    uint32_t firstReopenMs = 1000;
    uint32_t reopenMs = 5000;
};

// What capture does with its device, for a host to show a person; the
// values are the public header's KOVA_DEVICE_* constants. Each change is a
// line in the daily log.
enum class DeviceStatus : int {
    Stopped = 0,      // not listening
    Hearing = 1,      // listening: the device delivers audio
    Missing = 2,      // listening, waiting for a device that was not there at the start
    Lost = 3,         // listening, waiting for the device that went away
    WrongFormat = 4,  // listening, waiting: the device there does not record 16 kHz mono 16-bit
};

// Called on the capture thread about ten times a second while audio is
// heard: the loudness of the last 100 ms in dB below full scale, and the
// sink's last score.
using LevelListener = std::function<void(float levelDbfs, float score)>;

class AudioCapture {
public:
    // Create: checks for a device and starts the capture thread, which waits
    // for a start. No device at all ("none") leaves capture unavailable; a
    // device that is missing now ("No audio device!!!") or that does not
    // record the format ("Unsupported audio format!!!") is looked for again
    // while listening, as a lost device is.
    AudioCapture(std::unique_ptr<platform::PcmSource> device, const Messages& out, CaptureTiming timing = {});
    ~AudioCapture();  // Shutdown

    bool Available() const { return thread != nullptr; }
    // The segmenter (or any sink); set once before the first start.
    void SetSink(FrameSink* sink) { this->sink = sink; }
    // Set once before the first start.
    void SetLevelListener(LevelListener listener) { level = std::move(listener); }
    // Whether the caller runs on the capture thread (a level listener
    // calling back into the engine).
    bool IsCaptureThread() const { return thread && thread->IsCurrent(); }

    // false when refused ("AD: Still Running"); true otherwise, also when
    // the device could not be opened (reported on the log and stderr; the
    // capture thread then tries again while listening).
    bool Start();
    // Asks the capture thread to stop and returns at once.
    void RequestStop();
    // Waits until the capture thread has closed the device and told the
    // sink that listening stopped; from then on a start is accepted.
    void AwaitStopped();
    void Shutdown();
    bool IsRunning();
    // Any thread; changes as the capture thread opens, loses and finds the
    // device again.
    DeviceStatus Status() const { return status.load(); }

    // The capture ring, which lives as long as the capture side: buffer k at
    // byte k * kBufferBytes. Written by the capture thread only.
    const uint8_t* Ring() const { return ring.data(); }

private:
    void CaptureThread();
    void Listen();
    bool CaptureLoop(std::string& lostReason);
    bool OpenDevice();
    // The status after an attempt to open the device failed with result.
    DeviceStatus Waiting(platform::OpenResult result) const;
    // Any thread of capture's; a change is said and logged.
    void SetStatus(DeviceStatus now);
    void Report(const std::string& line);
    void Analyse(std::size_t k);
    void StopSequence();
    // Buffer k of the ring always lies at byte k * kBufferBytes.
    uint8_t* RingBuffer(std::size_t k) { return ring.data() + k * kBufferBytes; }

    std::unique_ptr<platform::PcmSource> device;
    const Messages& out;
    FrameSink* sink = nullptr;
    LevelListener level;
    // The mean square of the buffers since the last level, and how many.
    double levelSum = 0.0;
    int levelBuffers = 0;
    const CaptureTiming timing;
    // The capture ring: 400 buffers of 1600 bytes (20 s) that the capture
    // thread reads the device into in turn; the segmenter copies an
    // utterance out of it on the same thread when the utterance ends.
    std::vector<uint8_t> ring;

    std::size_t currentBufferIndex = 0;
    int16_t scratch[kBufferSamples] = {};
    float frame[kBufferSamples] = {};
    std::string readError;  // the device's reason when a read failed

    platform::Event startEvent{platform::EventReset::Manual, false};
    // Set while the capture thread waits for a start with the device closed:
    // what a stop waits for, and what a start checks.
    platform::Event idleEvent{platform::EventReset::Manual, true};
    // Wakes the capture thread from a wait between attempts to open the
    // device: set by a stop request and the shutdown.
    platform::Event wakeEvent{platform::EventReset::Auto, false};
    // The reason of the last failed attempt, said once until it changes.
    std::string lastOpenError;
    std::atomic<bool> stopRequested{false};
    // What a read watches: cleared by a stop or the shutdown, which then
    // interrupt the read.
    std::atomic<bool> keepReading{false};
    std::atomic<bool> terminateRequested{false};
    std::atomic<bool> stepFailureReported{false};
    std::atomic<bool> deviceOpen{false};
    std::atomic<DeviceStatus> status{DeviceStatus::Stopped};
    std::unique_ptr<platform::Thread> thread;
};

}  // namespace kova
