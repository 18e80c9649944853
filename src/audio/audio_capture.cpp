#include "audio/audio_capture.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "audio/buffer_analysis.h"

namespace kova {
namespace {

const platform::WaveFormat kFormat{};

}  // namespace

AudioCapture::AudioCapture(std::unique_ptr<platform::WaveInDevice> device, const DailyLog& log,
                           UtteranceBuffer& utterance)
    : device(std::move(device)), log(log), ring(kRingBytes, 0), writer(ring.data(), utterance) {
    if (!this->device || this->device->GetNumDevs() == 0) {
        std::cerr << "No audio device!!!\n" << std::flush;
        this->device.reset();
        return;
    }
    // The library never ends its host: a device that cannot record our
    // format is treated like no device at all.
    if (this->device->Query(kFormat) != platform::kWaveOk) {
        std::cerr << "Unsupported audio format!!!\n" << std::flush;
        this->device.reset();
        return;
    }
    thread = std::make_unique<platform::Thread>([this] { CaptureThread(); });
}

AudioCapture::~AudioCapture() { Shutdown(); }

void AudioCapture::Shutdown() {
    if (!thread) return;
    terminateRequested = true;
    startEvent.Set();
    thread->Join();
    thread.reset();
}

bool AudioCapture::IsRunning() { return startEvent.IsSet(); }

void AudioCapture::WakeCaptureThread() { startEvent.Set(); }

bool AudioCapture::Start() {
    if (!thread) {
        std::cout << "AD: ** No audio device: listening without audio" << std::endl;
        return true;
    }
    if (IsRunning()) {
        std::cout << "AD: Still Running\n" << std::flush;
        return false;
    }
    stopRequested = false;
    stepFailureReported = false;
    currentBufferIndex = 0;
    if (device->Open(kFormat, deviceEvent) != platform::kWaveOk) {
        std::snprintf(openErrorText, sizeof openErrorText,
                      "KOVA: ** Could not open recording device !!!\nKOVA: ** PLEASE CHECK SYSTEM AUDIO DEVICE !!!\n\n ");
        log.WriteLine(openErrorText);
        std::cerr << openErrorText << std::flush;
        return true;
    }
    deviceOpen = true;
    for (std::size_t k = 0; k < kRingBuffers; ++k) QueueBuffer(k);
    deviceEvent.Reset();
    device->Start();
    startEvent.Set();
    return true;
}

void AudioCapture::CaptureThread() {
    startEvent.Wait(platform::kInfinite);
    while (!terminateRequested) {
        CaptureLoop();
        StopSequence();
        if (terminateRequested) break;
        startEvent.Reset();  // from here on a start is accepted
        startEvent.Wait(platform::kInfinite);
    }
    // A start may have opened the device just before the shutdown woke this
    // thread: the device is closed in every case before the thread ends.
    if (deviceOpen) StopSequence();
}

void AudioCapture::CaptureLoop() {
    while (!stopRequested) {
        if (deviceEvent.Wait(kDeviceWaitMs) == platform::kWaitTimeout) {
            if (!stopRequested && !terminateRequested) {
                std::cerr << "AD: ** " << device->Describe() << " delivered no audio for "
                          << kDeviceWaitMs / 1000.0 << " s: recording device lost, capture stopped" << std::endl;
            }
            return;
        }
        // At most one ring per wake-up: a device that fills buffers faster
        // than real time (a file, a test device) must not keep this thread
        // from seeing a stop request.
        for (std::size_t n = 0; n < kRingBuffers && (headers[currentBufferIndex].flags & platform::kHeaderDone); ++n) {
            Analyse(currentBufferIndex);
            currentBufferIndex = (currentBufferIndex + 1) % kRingBuffers;
        }
        if (terminateRequested) return;
    }
}

void AudioCapture::Analyse(std::size_t k) {
    std::memcpy(scratch, RingBuffer(k), kBufferBytes);
    const float energy = BufferEnergy(scratch);
    ToFrame(scratch, frame);
    if (sink) {
        try {
            sink->Step(frame, energy, static_cast<int32_t>(k));
        } catch (const std::exception& e) {
            // Reported once per start: a failing model would otherwise
            // print twenty lines a second. Capture goes on.
            if (!stepFailureReported.exchange(true)) std::cerr << "exception: " << e.what() << std::endl;
        }
    }
    device->UnprepareHeader(headers[k]);
    QueueBuffer(k);
}

// Buffer k always lies at the same place in the ring; its samples stay
// there until the device comes round to it again.
void AudioCapture::QueueBuffer(std::size_t k) {
    platform::WaveHeader& header = headers[k];
    header.data = RingBuffer(k);
    header.bufferLength = kBufferBytes;
    header.flags = 0;
    header.loops = 0;
    device->PrepareHeader(header);
    device->AddBuffer(header);
}

void AudioCapture::StopSequence() {
    device->Stop();
    device->Reset();
    for (platform::WaveHeader& header : headers) device->UnprepareHeader(header);
    device->Close();
    deviceOpen = false;
}

}  // namespace kova
