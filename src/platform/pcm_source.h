#pragma once
// Where a queued wave-in device gets its samples: a sound card through
// ALSA, or a WAV file replayed at a steady pace.
//
// Read only by the queued device's feeding thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kova::platform {

struct WaveFormat;

class PcmSource {
public:
    virtual ~PcmSource() = default;
    // Whether the source exists at all (a device that can be opened, a
    // readable file).
    virtual bool Available() = 0;
    // Empty when the source can deliver format; otherwise why not.
    virtual std::string Supports(const WaveFormat& format) = 0;
    virtual bool Open(std::string& error) = 0;
    virtual void Begin() = 0;  // recording starts
    virtual void End() = 0;    // recording stops
    virtual void Close() = 0;
    // Ends a Read blocked in a wait of the source's own at once; called
    // (from another thread) after keepGoing turned false.
    virtual void Interrupt() {}
    // Fills bytes of dst, blocking at most until keepGoing turns false.
    // Returns the bytes filled (fewer when stopped), or -1 when the source
    // failed for good, with the reason in error.
    virtual long Read(uint8_t* dst, std::size_t bytes, const std::atomic<bool>& keepGoing, std::string& error) = 0;
    virtual std::string Describe() const = 0;
};

}  // namespace kova::platform
