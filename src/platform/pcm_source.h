#pragma once
// The recording device: one blocking read of a buffer at a time, the shape
// every audio library gives a capture device (PortAudio's Pa_ReadStream,
// miniaudio's device read). ALSA, a WAV file replayed at a steady pace and
// the Windows wave-in service (which queues its own buffers inside its
// source) plug in below it; the capture logic above it is written once.
//
// Opened, read and closed by the capture thread (created on the host's
// thread); Interrupt comes from the thread that stops capture.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/console.h"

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

// What Read returns when the device delivered nothing for its time limit.
inline constexpr long kReadTimedOut = -2;

// What an attempt to open the device came to. A device that is there but
// cannot deliver 16 kHz mono 16-bit PCM (refuses it, or would record
// another rate or channel count) is WrongFormat: capture treats it as a
// device that is not there and keeps looking for a correct one.
enum class OpenResult {
    Opened,
    Missing,      // not there: unplugged, no such device or file
    WrongFormat,  // there, in another format
    Failed,       // there, and failed otherwise (busy, no access)
};

class PcmSource {
public:
    virtual ~PcmSource() = default;
    // Whether the source exists at all (a device that can be opened, a
    // readable file).
    virtual bool Available() = 0;
    // Empty when the source can deliver format; otherwise why not.
    virtual std::string Supports(const WaveFormat& format) = 0;
    // Opens for the one format and checks the device really delivers it;
    // anything but Opened comes with the reason in error.
    virtual OpenResult Open(std::string& error) = 0;
    virtual void Begin() = 0;  // recording starts
    virtual void End() = 0;    // recording stops
    virtual void Close() = 0;
    // Ends a Read blocked in a wait of the source's own at once; called
    // (from another thread) after keepGoing turned false.
    virtual void Interrupt() {}
    // Fills bytes of dst, blocking until they are recorded. Returns bytes;
    // fewer (0 included) once keepGoing turned false; kReadTimedOut when the
    // device delivered nothing for timeoutMs; -1 when the source failed for
    // good, with the reason in error.
    virtual long Read(uint8_t* dst, std::size_t bytes, uint32_t timeoutMs, const std::atomic<bool>& keepGoing,
                      std::string& error) = 0;
    // Names the device in messages ("ALSA device default", ...).
    virtual std::string Describe() const = 0;
};

// Which device the configuration's "audio_device" names.
struct DeviceChoice {
    enum class Kind {
        Unset,   // the environment's choice (OpenConfiguredDevice), else device 0
        Number,  // the device at number in ListRecordingDevices
        Name,    // the device of that name (on Linux any name ALSA opens)
        File,    // a WAV file replayed as a microphone (tests, demonstrations)
        None,    // no device
    };
    Kind kind = Kind::Unset;
    int number = 0;
    std::string name;  // Name: the device's; File: the path

    // A configured text: digits are a number, "none", "file:PATH", on Linux
    // "alsa:NAME" (as KOVA_AUDIO_DEVICE takes them), anything else a name.
    static DeviceChoice Parse(const std::string& text);
};

// The recording devices in the order their numbers count, device 0 first
// (ALSA's "default" on Linux, wave-in device 0 on Windows); false with the
// reason in error when they cannot be listed.
bool ListRecordingDevices(std::vector<std::string>& names, std::string& error);

// The device choice names; a relative file is taken under folder ("" for the
// current directory). Unset is OpenConfiguredDevice. A device that is not
// there (a number past the last, a name nobody has) is a device that is
// missing: looked for again while listening, as a headset plugged in later.
std::unique_ptr<PcmSource> OpenChosenDevice(const DeviceChoice& choice, const std::string& folder,
                                            Console& console = StandardConsole());

// The device chosen by KOVA_AUDIO_DEVICE: unset, empty or "alsa:NAME" for
// ALSA ("default" or NAME; on Windows unset or empty is wave-in device 0,
// and there is no ALSA), "file:PATH" for a WAV replay paced by
// KOVA_AUDIO_SPEED (default 1), "none" for no device. An unknown value
// prints a line naming it on console and yields no device (nullptr).
std::unique_ptr<PcmSource> OpenConfiguredDevice(Console& console = StandardConsole());

}  // namespace kova::platform
