#pragma once
// A wave-in device built from a PcmSource: its own thread takes the first
// queued buffer, fills it from the source, marks it done and signals the
// caller's event. Used for ALSA and for WAV replay.
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/pcm_source.h"
#include "platform/wave_in.h"

namespace kova::platform {

class QueuedWaveIn : public WaveInDevice {
public:
    explicit QueuedWaveIn(std::unique_ptr<PcmSource> source);
    ~QueuedWaveIn() override;

    unsigned GetNumDevs() override;
    int Query(const WaveFormat& format) override;
    int Open(const WaveFormat& format, Event& done) override;
    int PrepareHeader(WaveHeader& header) override;
    int AddBuffer(WaveHeader& header) override;
    int Start() override;
    int Stop() override;
    int Reset() override;
    int UnprepareHeader(WaveHeader& header) override;
    int Close() override;
    std::string Describe() const override;
    std::string LastError() const override;

private:
    void Record();
    void HaltLocked(std::unique_lock<std::mutex>& lock);

    std::unique_ptr<PcmSource> source;
    mutable std::mutex mutex;
    std::string lastError;
    std::condition_variable changed;
    // The queue: a fixed ring of header pointers, so queueing allocates
    // nothing.
    static constexpr std::size_t kCapacity = 1024;
    std::array<WaveHeader*, kCapacity> queue{};
    std::size_t head = 0, count = 0;
    Event* done = nullptr;
    bool open = false;
    bool closing = false;
    bool busy = false;  // the thread is filling the first buffer
    std::atomic<bool> recording{false};
    std::atomic<bool> failed{false};
    std::thread thread;
};

}  // namespace kova::platform
