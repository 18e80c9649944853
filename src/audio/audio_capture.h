#pragma once
// The recording side: the device and the capture thread that reads it
// buffer by buffer into the capture ring and analyses each buffer in ring
// order.
//
// Owned by the engine. Create/Start/RequestStop/Shutdown come from the
// host's thread; the capture thread steps the segmenter; the recognition
// worker reads the ring (through the utterance writer) and sets startEvent
// after each utterance. Waits for the device have a time limit, so a device
// that stops delivering cannot hang a stop or the engine's destruction.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/audio_format.h"
#include "audio/frame_sink.h"
#include "audio/utterance_writer.h"
#include "common/messages.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/pcm_source.h"

namespace kova {

// How long a read may wait for a buffer before the device is taken as lost
// (a buffer is due every 50 ms).
inline constexpr uint32_t kDeviceWaitMs = 1000;
// While listening without a device (missing at the start, or lost), capture
// tries to open it again after the first wait, then after each later one.
inline constexpr uint32_t kFirstReopenMs = 1000;
inline constexpr uint32_t kReopenMs = 5000;

class AudioCapture {
public:
    // Create: checks for a device and starts the capture thread, which waits
    // for a start. No device at all ("none"), or one that refuses the format
    // ("Unsupported audio format!!!"), leaves capture unavailable; a device
    // that is missing now ("No audio device!!!") is looked for again while
    // listening.
    // utterance: the engine's buffer that the writer fills for recognition.
    AudioCapture(std::unique_ptr<platform::PcmSource> device, const Messages& out, UtteranceBuffer& utterance);
    ~AudioCapture();  // Shutdown

    bool Available() const { return thread != nullptr; }
    // The segmenter (or any sink); set once before the first start.
    void SetSink(FrameSink* sink) { this->sink = sink; }

    // false when refused ("AD: Still Running"); true otherwise, also when
    // the device could not be opened (reported on the log and stderr; the
    // capture thread then tries again while listening).
    bool Start();
    void RequestStop();
    void Shutdown();
    bool IsRunning();

    // Set by the worker after processing an utterance.
    void WakeCaptureThread();

    UtteranceWriter& Writer() { return writer; }

private:
    void CaptureThread();
    void Listen();
    bool CaptureLoop(std::string& lostReason);
    bool OpenDevice();
    void Report(const std::string& line);
    void Analyse(std::size_t k);
    void StopSequence();
    // Buffer k of the ring always lies at byte k * kBufferBytes.
    uint8_t* RingBuffer(std::size_t k) { return ring.data() + k * kBufferBytes; }

    std::unique_ptr<platform::PcmSource> device;
    const Messages& out;
    FrameSink* sink = nullptr;
    // The capture ring: 400 buffers of 1600 bytes (20 s) that the capture
    // thread reads the device into in turn; the utterance writer copies
    // analysed buffers out before the thread comes round to them again.
    std::vector<uint8_t> ring;
    UtteranceWriter writer;

    std::size_t currentBufferIndex = 0;
    int16_t scratch[kBufferSamples] = {};
    float frame[kBufferSamples] = {};
    char openErrorText[500] = {};
    std::string readError;  // the device's reason when a read failed

    platform::Event startEvent{platform::EventReset::Manual, false};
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
    std::unique_ptr<platform::Thread> thread;
};

}  // namespace kova
