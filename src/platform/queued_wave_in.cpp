#include "platform/queued_wave_in.h"

#include <iostream>

namespace kova::platform {

QueuedWaveIn::QueuedWaveIn(std::unique_ptr<PcmSource> source) : source(std::move(source)) {}

QueuedWaveIn::~QueuedWaveIn() {
    // Whatever state the caller left it in, the recording thread ends here.
    if (!open) return;
    Reset();
    Close();
}

unsigned QueuedWaveIn::GetNumDevs() { return source->Available() ? 1u : 0u; }

int QueuedWaveIn::Query(const WaveFormat& format) {
    const std::string reason = source->Supports(format);
    if (reason.empty()) return kWaveOk;
    std::cerr << "AD: ** " << reason << std::endl;
    return kWaveBadFormat;
}

int QueuedWaveIn::Open(const WaveFormat& format, Event& doneEvent) {
    std::unique_lock<std::mutex> lock(mutex);
    if (open) return kWaveError;
    // The caller reports failures (once, while it keeps trying to open the
    // device), so they are kept, not printed.
    lastError = source->Supports(format);
    if (!lastError.empty()) return kWaveBadFormat;
    if (!source->Open(lastError)) return kWaveError;
    lastError.clear();
    done = &doneEvent;
    open = true;
    closing = false;
    failed = false;
    head = count = 0;
    thread = std::thread([this] { Record(); });
    return kWaveOk;
}

int QueuedWaveIn::PrepareHeader(WaveHeader& header) {
    header.flags |= kHeaderPrepared;
    return kWaveOk;
}

int QueuedWaveIn::UnprepareHeader(WaveHeader& header) {
    std::lock_guard<std::mutex> lock(mutex);
    if (header.flags & kHeaderInQueue) return kWaveStillRecording;
    header.flags &= ~kHeaderPrepared;
    return kWaveOk;
}

int QueuedWaveIn::AddBuffer(WaveHeader& header) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!open || !(header.flags & kHeaderPrepared) || count == kCapacity) return kWaveError;
    header.flags = (header.flags & ~kHeaderDone) | kHeaderInQueue;
    header.bytesRecorded = 0;
    queue[(head + count) % kCapacity] = &header;
    ++count;
    changed.notify_all();
    return kWaveOk;
}

int QueuedWaveIn::Start() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!open) return kWaveError;
    if (!recording) {
        source->Begin();
        recording = true;
        changed.notify_all();
    }
    return kWaveOk;
}

// Stops recording and waits until the thread is no longer writing into a
// buffer, so no byte lands in a buffer after Stop or Reset returned.
void QueuedWaveIn::HaltLocked(std::unique_lock<std::mutex>& lock) {
    if (!recording) return;
    recording = false;
    source->Interrupt();
    changed.wait(lock, [this] { return !busy; });
    source->End();  // only once the thread is out of the source
}

int QueuedWaveIn::Stop() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!open) return kWaveError;
    HaltLocked(lock);
    return kWaveOk;
}

int QueuedWaveIn::Reset() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!open) return kWaveError;
    HaltLocked(lock);
    for (; count > 0; --count, head = (head + 1) % kCapacity) {
        WaveHeader* header = queue[head];
        header->flags = (header->flags & ~kHeaderInQueue) | kHeaderDone;
    }
    done->Set();
    return kWaveOk;
}

int QueuedWaveIn::Close() {
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!open) return kWaveError;
        HaltLocked(lock);
        if (count > 0) return kWaveStillRecording;
        closing = true;
        changed.notify_all();
    }
    thread.join();
    source->Close();
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
    done = nullptr;
    return kWaveOk;
}

std::string QueuedWaveIn::Describe() const { return source->Describe(); }

std::string QueuedWaveIn::LastError() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lastError;
}

void QueuedWaveIn::Record() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return closing || (recording && count > 0 && !failed); });
        if (closing) return;
        WaveHeader* header = queue[head];
        busy = true;
        lock.unlock();
        std::string error;
        const long filled = source->Read(header->data, header->bufferLength, recording, error);
        lock.lock();
        busy = false;
        changed.notify_all();
        if (filled < 0) {
            // The capture side finds the device silent and reports it lost,
            // with this reason.
            failed = true;
            lastError = "stopped delivering audio: " + error;
            continue;
        }
        // A buffer cut short by a stop stays queued; Reset hands it back.
        if (!recording || static_cast<uint32_t>(filled) < header->bufferLength) continue;
        header->bytesRecorded = static_cast<uint32_t>(filled);
        header->flags = (header->flags & ~kHeaderInQueue) | kHeaderDone;
        head = (head + 1) % kCapacity;
        --count;
        done->Set();
    }
}

}  // namespace kova::platform
