#include "audio/audio_capture.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "audio/buffer_analysis.h"

namespace kova {
namespace {

const platform::WaveFormat kFormat{};

}  // namespace

AudioCapture::AudioCapture(std::unique_ptr<platform::PcmSource> device, const Messages& out,
                           UtteranceBuffer& utterance)
    : device(std::move(device)), out(out), ring(kRingBytes, 0), writer(ring.data(), utterance) {
    if (!this->device) {
        out.Write(Stream::Err, "No audio device!!!\n");
        return;
    }
    if (!this->device->Available()) {
        // A headset not plugged in yet: kept, and looked for while
        // listening.
        out.Write(Stream::Err, "No audio device!!!\n");
    } else if (const std::string reason = this->device->Supports(kFormat); !reason.empty()) {
        // The library never ends its host: a device that cannot record our
        // format is treated like no device at all.
        out.Say(Stream::Err, "AD: ** " + reason);
        out.Write(Stream::Err, "Unsupported audio format!!!\n");
        this->device.reset();
        return;
    }
    thread = std::make_unique<platform::Thread>([this] { CaptureThread(); });
}

AudioCapture::~AudioCapture() { Shutdown(); }

void AudioCapture::Shutdown() {
    if (!thread) return;
    terminateRequested = true;
    keepReading = false;
    device->Interrupt();
    wakeEvent.Set();
    startEvent.Set();
    thread->Join();
    thread.reset();
}

bool AudioCapture::IsRunning() { return startEvent.IsSet(); }

void AudioCapture::WakeCaptureThread() { startEvent.Set(); }

void AudioCapture::RequestStop() {
    stopRequested = true;
    keepReading = false;
    if (device) device->Interrupt();
    wakeEvent.Set();
}

void AudioCapture::Report(const std::string& line) {
    out.Record(Stream::Err, line);
}

bool AudioCapture::Start() {
    if (!thread) {
        out.Say(Stream::Out, "AD: ** No audio device: listening without audio");
        return true;
    }
    if (IsRunning()) {
        out.Write(Stream::Out, "AD: Still Running\n");
        return false;
    }
    stopRequested = false;
    stepFailureReported = false;
    lastOpenError.clear();
    if (!OpenDevice()) {
        std::snprintf(openErrorText, sizeof openErrorText,
                      "KOVA: ** Could not open recording device !!!\nKOVA: ** PLEASE CHECK SYSTEM AUDIO DEVICE !!!\n\n ");
        out.Log().WriteLine(openErrorText);
        out.Write(Stream::Err, openErrorText);
        Report("AD: ** cannot open " + device->Describe() + (lastOpenError.empty() ? "" : ": " + lastOpenError) +
               "; trying again while listening");
    }
    // The capture thread records, or goes on trying to open the device.
    startEvent.Set();
    return true;
}

// Opens the device and starts recording at ring position 0; a failure's
// reason is kept in lastOpenError.
bool AudioCapture::OpenDevice() {
    currentBufferIndex = 0;
    std::string reason;
    if (!device->Open(reason)) {
        lastOpenError = reason;
        return false;
    }
    deviceOpen = true;
    keepReading = !stopRequested && !terminateRequested;
    device->Begin();
    return true;
}

void AudioCapture::CaptureThread() {
    startEvent.Wait(platform::kInfinite);
    while (!terminateRequested) {
        Listen();
        if (terminateRequested) break;
        startEvent.Reset();  // from here on a start is accepted
        startEvent.Wait(platform::kInfinite);
    }
    // A start may have opened the device just before the shutdown woke this
    // thread: the device is closed in every case before the thread ends.
    if (deviceOpen) StopSequence();
}

// One listening period, until a stop or the shutdown. A device that is lost
// (or was not there at the start) is closed and opened again after
// kFirstReopenMs, then every kReopenMs, until it comes back; the waits end
// at once on a stop or the shutdown.
void AudioCapture::Listen() {
    // A stop of an earlier period may have left it set; a stop from now on
    // sets stopRequested before it, so none is missed.
    wakeEvent.Reset();
    uint32_t retryMs = kFirstReopenMs;
    while (!stopRequested && !terminateRequested) {
        if (deviceOpen) {
            std::string reason;
            if (CaptureLoop(reason)) break;
            StopSequence();
            if (sink) sink->DeviceInterrupted();
            Report("AD: ** " + device->Describe() + " lost (" + reason + "); trying to open it again");
            lastOpenError.clear();
            retryMs = kFirstReopenMs;
            continue;
        }
        wakeEvent.Wait(retryMs);
        if (stopRequested || terminateRequested) break;
        // Said for the first failure, then again only when the reason
        // changes: a device that stays away would fill the log.
        const std::string said = lastOpenError;
        if (OpenDevice()) {
            Report("AD: " + device->Describe() + " is back: recording again");
            continue;
        }
        if (lastOpenError != said) {
            Report("AD: ** cannot open " + device->Describe() + (lastOpenError.empty() ? "" : ": " + lastOpenError) +
                   "; trying again every " + std::to_string(kReopenMs / 1000) + " s");
        }
        retryMs = kReopenMs;
    }
    if (deviceOpen) StopSequence();
}

// Reads and analyses buffers until a stop or the shutdown (true), or until
// the device fails or delivers nothing for kDeviceWaitMs (false, with the
// reason).
bool AudioCapture::CaptureLoop(std::string& lostReason) {
    while (!stopRequested && !terminateRequested) {
        const long n = device->Read(RingBuffer(currentBufferIndex), kBufferBytes, kDeviceWaitMs, keepReading, readError);
        if (n == static_cast<long>(kBufferBytes)) {
            Analyse(currentBufferIndex);
            currentBufferIndex = (currentBufferIndex + 1) % kRingBuffers;
            continue;
        }
        if (stopRequested || terminateRequested) return true;
        if (n == platform::kReadTimedOut) {
            lostReason = "delivered no audio for " + std::to_string(kDeviceWaitMs / 1000) + " s";
        } else {
            lostReason = "stopped delivering audio: " + readError;
        }
        return false;
    }
    return true;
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
            if (!stepFailureReported.exchange(true)) out.Say(Stream::Err, std::string("exception: ") + e.what());
        }
    }
}

void AudioCapture::StopSequence() {
    keepReading = false;
    device->End();
    device->Close();
    deviceOpen = false;
}

}  // namespace kova
