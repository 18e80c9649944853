#pragma once
// The recording side: device, 400 queued buffers over the capture ring, and
// the capture thread that analyses every finished buffer in ring order.
//
// Owned by the engine. Create/Start/RequestStop/Shutdown come from the
// host's thread; the capture thread steps the segmenter; the recognition
// worker reads the ring (through the utterance writer) and sets startEvent
// after each utterance. Waits for the device have a time limit, so a device
// that stops delivering cannot hang a stop or the engine's destruction.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/audio_format.h"
#include "audio/frame_sink.h"
#include "audio/utterance_writer.h"
#include "common/daily_log.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/wave_in.h"

namespace kova {

// How long the capture thread waits for a buffer before it takes the device
// as lost (a buffer is due every 50 ms).
inline constexpr uint32_t kDeviceWaitMs = 1000;

class AudioCapture {
public:
    // Create: checks for a device (none: "No audio device!!!"; a device that
    // refuses the format: "Unsupported audio format!!!"; both leave capture
    // unavailable) and starts the capture thread, which waits for a start.
    // utterance: the engine's buffer that the writer fills for recognition.
    AudioCapture(std::unique_ptr<platform::WaveInDevice> device, const DailyLog& log, UtteranceBuffer& utterance);
    ~AudioCapture();  // Shutdown

    bool Available() const { return thread != nullptr; }
    // The segmenter (or any sink); set once before the first start.
    void SetSink(FrameSink* sink) { this->sink = sink; }

    // false when refused ("AD: Still Running"); true otherwise, also when
    // the device could not be opened (reported on the log and stderr).
    bool Start();
    void RequestStop() { stopRequested = true; }
    void Shutdown();
    bool IsRunning();

    // Set by the worker after processing an utterance.
    void WakeCaptureThread();

    UtteranceWriter& Writer() { return writer; }

private:
    void CaptureThread();
    void CaptureLoop();
    void Analyse(std::size_t k);
    void QueueBuffer(std::size_t k);
    void StopSequence();
    // Buffer k of the ring always lies at byte k * kBufferBytes.
    uint8_t* RingBuffer(std::size_t k) { return ring.data() + k * kBufferBytes; }

    std::unique_ptr<platform::WaveInDevice> device;
    const DailyLog& log;
    FrameSink* sink = nullptr;
    // The capture ring: 400 buffers of 1600 bytes (20 s) that the device
    // fills in turn. The device writes only queued buffers; the capture
    // thread reads a buffer once it is marked done; the utterance writer
    // copies analysed buffers out before the device comes round to them.
    std::vector<uint8_t> ring;
    UtteranceWriter writer;

    std::array<platform::WaveHeader, kRingBuffers> headers;
    std::size_t currentBufferIndex = 0;
    int16_t scratch[kBufferSamples] = {};
    float frame[kBufferSamples] = {};
    char openErrorText[500] = {};

    platform::Event startEvent{platform::EventReset::Manual, false};
    platform::Event deviceEvent{platform::EventReset::Auto, false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> terminateRequested{false};
    std::atomic<bool> stepFailureReported{false};
    std::atomic<bool> deviceOpen{false};
    std::unique_ptr<platform::Thread> thread;
};

}  // namespace kova
