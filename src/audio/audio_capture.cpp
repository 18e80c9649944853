#include "audio/audio_capture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "audio/buffer_analysis.h"

namespace kova {
namespace {

const platform::WaveFormat kFormat{};

// A level every two buffers: ten a second.
constexpr int kBuffersPerLevel = 2;
// Full scale of a 16-bit sample, squared: 0 dBFS in mean-square units.
constexpr double kFullScaleSquare = 32768.0 * 32768.0;

const char* StatusText(DeviceStatus status) {
    switch (status) {
        case DeviceStatus::Stopped: return "stopped";
        case DeviceStatus::Hearing: return "hearing audio";
        case DeviceStatus::Missing: return "waiting for the device: it is missing";
        case DeviceStatus::Lost: return "waiting for the device: it was lost";
        case DeviceStatus::WrongFormat: return "waiting for the device: it does not record 16 kHz mono 16-bit PCM";
    }
    return "";
}

// Milliseconds as seconds in the lines: "1", "5", "0.2".
std::string Seconds(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", ms / 1000.0);
    return text;
}

}  // namespace

AudioCapture::AudioCapture(std::unique_ptr<platform::PcmSource> device, const Messages& out, CaptureTiming timing)
    : device(std::move(device)), out(out), timing(timing), ring(kRingBytes, 0) {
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
        // format is treated like a device that is not there, and a correct
        // one is looked for while listening.
        out.Record(Stream::Err, "AD: ** " + reason);
        out.Write(Stream::Err, "Unsupported audio format!!!\n");
    }
    thread = std::make_unique<platform::Thread>([this] { CaptureThread(); }, out.Output());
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

bool AudioCapture::IsRunning() { return !idleEvent.IsSet(); }

void AudioCapture::RequestStop() {
    // Without a capture thread nothing acknowledges the stop: it is done.
    if (!thread) SetStatus(DeviceStatus::Stopped);
    stopRequested = true;
    keepReading = false;
    if (device) device->Interrupt();
    wakeEvent.Set();
}

void AudioCapture::AwaitStopped() {
    // Bounded by the device's own wait: a read gives up within
    // deviceWaitMs, and the stop interrupts it at once.
    if (thread) idleEvent.Wait(platform::kInfinite);
}

void AudioCapture::Report(const std::string& line) {
    out.Record(Stream::Err, line);
}

void AudioCapture::SetStatus(DeviceStatus now) {
    if (status.exchange(now) == now) return;
    // Waiting is said as the fault it is, hearing and stopping as progress.
    const bool waiting = now != DeviceStatus::Stopped && now != DeviceStatus::Hearing;
    Report(std::string(waiting ? "AD: ** " : "AD: ") +
           (device ? device->Describe() : std::string("no recording device")) + ": " + StatusText(now));
}

bool AudioCapture::Start() {
    if (!thread) {
        out.Say(Stream::Out, "AD: ** No audio device: listening without audio");
        SetStatus(DeviceStatus::Missing);
        return true;
    }
    if (IsRunning()) {
        out.Write(Stream::Out, "AD: Still Running\n");
        return false;
    }
    stopRequested = false;
    stepFailureReported = false;
    lastOpenError.clear();
    if (OpenDevice()) {
        SetStatus(DeviceStatus::Hearing);
    } else {
        // Two entries in the daily log, each with its date; the console
        // gets the two lines and an empty one as it always has (without the
        // blank that began the next line).
        const char* const lines[] = {"KOVA: ** Could not open recording device !!!",
                                     "KOVA: ** PLEASE CHECK SYSTEM AUDIO DEVICE !!!"};
        for (const char* line : lines) out.Log().WriteLine(line);
        out.Write(Stream::Err, std::string(lines[0]) + "\n");
        out.Write(Stream::Err, std::string(lines[1]) + "\n\n");
        Report("AD: ** cannot open " + device->Describe() + (lastOpenError.empty() ? "" : ": " + lastOpenError) +
               "; trying again while listening");
    }
    // The capture thread records, or goes on trying to open the device. A
    // start that failed above (its fault raised) leaves capture idle.
    idleEvent.Reset();
    startEvent.Set();
    return true;
}

// Opens the device and starts recording at ring position 0; a failure's
// reason is kept in lastOpenError, and the status says what is awaited.
bool AudioCapture::OpenDevice() {
    currentBufferIndex = 0;
    std::string reason;
    const platform::OpenResult result = device->Open(reason);
    if (result != platform::OpenResult::Opened) {
        lastOpenError = reason;
        SetStatus(Waiting(result));
        return false;
    }
    deviceOpen = true;
    keepReading = !stopRequested && !terminateRequested;
    device->Begin();
    return true;
}

DeviceStatus AudioCapture::Waiting(platform::OpenResult result) const {
    if (result == platform::OpenResult::WrongFormat) return DeviceStatus::WrongFormat;
    // A device that went away stays lost until it is back, whatever each
    // attempt meets.
    return status.load() == DeviceStatus::Hearing || status.load() == DeviceStatus::Lost ? DeviceStatus::Lost
                                                                                          : DeviceStatus::Missing;
}

void AudioCapture::CaptureThread() {
    startEvent.Wait(platform::kInfinite);
    while (!terminateRequested) {
        Listen();
        if (terminateRequested) break;
        // The utterance under way, if any, ends here, and the next start
        // begins clean: said before the stop is acknowledged.
        if (sink) {
            try {
                sink->ListeningStopped();
            } catch (const std::exception& e) {
                out.Say(Stream::Err, std::string("exception: ") + e.what());
            }
        }
        SetStatus(DeviceStatus::Stopped);
        startEvent.Reset();
        idleEvent.Set();  // from here on a start is accepted
        // The shutdown raises its flag before it sets startEvent: a set that
        // the reset above undid is seen here.
        if (terminateRequested) break;
        startEvent.Wait(platform::kInfinite);
    }
    // A start may have opened the device just before the shutdown woke this
    // thread: the device is closed in every case before the thread ends.
    if (deviceOpen) StopSequence();
}

// One listening period, until a stop or the shutdown. A device that is lost
// (or was not there at the start) is closed and opened again after
// the first reopen wait, then every later one, until it comes back; the waits end
// at once on a stop or the shutdown.
void AudioCapture::Listen() {
    // A stop of an earlier period may have left it set; a stop from now on
    // sets stopRequested before it, so none is missed.
    wakeEvent.Reset();
    uint32_t retryMs = timing.firstReopenMs;
    while (!stopRequested && !terminateRequested) {
        if (deviceOpen) {
            std::string reason;
            if (CaptureLoop(reason)) break;
            StopSequence();
            SetStatus(DeviceStatus::Lost);
            if (sink) sink->DeviceInterrupted();
            Report("AD: ** " + device->Describe() + " lost (" + reason + "); trying to open it again");
            lastOpenError.clear();
            retryMs = timing.firstReopenMs;
            continue;
        }
        wakeEvent.Wait(retryMs);
        if (stopRequested || terminateRequested) break;
        // Said for the first failure, then again only when the reason
        // changes: a device that stays away would fill the log.
        const std::string said = lastOpenError;
        if (OpenDevice()) {
            SetStatus(DeviceStatus::Hearing);
            Report("AD: " + device->Describe() + " is back: recording again");
            continue;
        }
        if (lastOpenError != said) {
            Report("AD: ** cannot open " + device->Describe() + (lastOpenError.empty() ? "" : ": " + lastOpenError) +
                   "; trying again every " + Seconds(timing.reopenMs) + " s");
        }
        retryMs = timing.reopenMs;
    }
    if (deviceOpen) StopSequence();
}

// Reads and analyses buffers until a stop or the shutdown (true), or until
// the device fails or delivers nothing for the device wait (false, with the
// reason).
bool AudioCapture::CaptureLoop(std::string& lostReason) {
    while (!stopRequested && !terminateRequested) {
        const long n = device->Read(RingBuffer(currentBufferIndex), kBufferBytes, timing.deviceWaitMs, keepReading, readError);
        if (n == static_cast<long>(kBufferBytes)) {
            Analyse(currentBufferIndex);
            currentBufferIndex = (currentBufferIndex + 1) % kRingBuffers;
            continue;
        }
        if (stopRequested || terminateRequested) return true;
        if (n == platform::kReadTimedOut) {
            lostReason = "delivered no audio for " + Seconds(timing.deviceWaitMs) + " s";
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
    if (!level) return;
    // The energy is the log of the mean square (0 for a mean square of 1 or
    // less: at most a sample of 1, far below anything heard).
    levelSum += std::exp(static_cast<double>(energy));
    if (++levelBuffers < kBuffersPerLevel) return;
    const double meanSquare = levelSum / levelBuffers;
    levelSum = 0.0;
    levelBuffers = 0;
    const float dbfs = static_cast<float>(10.0 * std::log10(meanSquare / kFullScaleSquare));
    const float score = sink ? sink->LastScore() : 0.0f;
    try {
        level(dbfs, score);
    } catch (...) {
        // The host's listener must not throw; should it, capture goes on.
    }
}

void AudioCapture::StopSequence() {
    keepReading = false;
    device->End();
    device->Close();
    deviceOpen = false;
}

}  // namespace kova
