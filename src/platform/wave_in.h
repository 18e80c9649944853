#pragma once
// Our wave-input layer: the recording operations the capture logic needs,
// with the effects of the platform's wave-in service.
//
// A device records into buffers the caller queues, fills them strictly in
// queue order, marks each one done when it is full and signals the caller's
// event once per finished buffer. Stop halts recording (queued buffers stay
// queued); Reset hands every queued buffer back marked done. Devices plug in
// below this interface (ALSA, WAV replay; the platform's own wave-in on
// Windows); the capture logic above it is written once.
//
// Opened, started and stopped by the capture thread (and created on the
// host's thread); buffers are filled on the device's own thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/event.h"

namespace kova::platform {

struct WaveFormat {
    uint16_t formatTag = 1;  // PCM
    uint16_t channels = 1;
    uint32_t samplesPerSec = 16000;
    uint32_t avgBytesPerSec = 32000;
    uint16_t blockAlign = 2;
    uint16_t bitsPerSample = 16;
    uint16_t extraSize = 0;
};

inline bool operator==(const WaveFormat& a, const WaveFormat& b) {
    return a.formatTag == b.formatTag && a.channels == b.channels && a.samplesPerSec == b.samplesPerSec &&
           a.avgBytesPerSec == b.avgBytesPerSec && a.blockAlign == b.blockAlign &&
           a.bitsPerSample == b.bitsPerSample && a.extraSize == b.extraSize;
}

// Header flags, with the platform's values.
inline constexpr uint32_t kHeaderDone = 0x01;
inline constexpr uint32_t kHeaderPrepared = 0x02;
inline constexpr uint32_t kHeaderInQueue = 0x10;

// One buffer as the device sees it. flags is written by the device's thread
// and read by the capture thread, hence atomic. The fields lie as in the
// platform's own buffer header (WAVEHDR), so the Windows device hands these
// headers to the wave-in service as they are.
struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t bufferLength = 0;
    uint32_t bytesRecorded = 0;
    uintptr_t user = 0;
    std::atomic<uint32_t> flags{0};
    uint32_t loops = 0;
    WaveHeader* next = nullptr;  // the service's own
    uintptr_t reserved = 0;      // the service's own
};

// Results, with the platform's values where it has them.
inline constexpr int kWaveOk = 0;
inline constexpr int kWaveError = 1;
inline constexpr int kWaveBadFormat = 32;
inline constexpr int kWaveStillRecording = 33;

class WaveInDevice {
public:
    virtual ~WaveInDevice() = default;

    // 0 when there is no device to record from, else 1.
    virtual unsigned GetNumDevs() = 0;
    // kWaveOk when the device can record in format; nothing is opened.
    virtual int Query(const WaveFormat& format) = 0;
    // Opens the device; from then on done is signalled per finished buffer.
    virtual int Open(const WaveFormat& format, Event& done) = 0;
    virtual int PrepareHeader(WaveHeader& header) = 0;
    virtual int AddBuffer(WaveHeader& header) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int Reset() = 0;
    virtual int UnprepareHeader(WaveHeader& header) = 0;
    virtual int Close() = 0;

    // Names the device in messages ("ALSA device default", ...).
    virtual std::string Describe() const = 0;
    // Why the last Open failed, or why recording stopped on its own; ""
    // when the device does not say.
    virtual std::string LastError() const { return {}; }
};

// The device chosen by KOVA_AUDIO_DEVICE: unset, empty or "alsa:NAME" for
// ALSA ("default" or NAME; on Windows unset or empty is wave-in device 0,
// and there is no ALSA), "file:PATH" for a WAV replay paced by
// KOVA_AUDIO_SPEED (default 1), "none" for no device. An unknown value
// prints a line naming it and yields no device (nullptr).
std::unique_ptr<WaveInDevice> OpenConfiguredDevice();

}  // namespace kova::platform
