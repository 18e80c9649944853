// The wave-in service itself: device 0 (the first recording device, not the
// default-device mapper), woken through the caller's kernel event.
#include "platform/winmm_wave_in.h"

#include <string>

// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <cstddef>

namespace kova::platform {
namespace {

// Our headers are handed to the service as they are: they must lie exactly
// like its own.
static_assert(sizeof(WaveHeader) == sizeof(WAVEHDR));
// Equal size alone would not notice two 32-bit fields that had traded places, so the offsets are
// compared field by field too.
static_assert(offsetof(WaveHeader, data) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(WaveHeader, bufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(WaveHeader, bytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded));
static_assert(offsetof(WaveHeader, user) == offsetof(WAVEHDR, dwUser));
static_assert(offsetof(WaveHeader, flags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(WaveHeader, loops) == offsetof(WAVEHDR, dwLoops));
static_assert(offsetof(WaveHeader, next) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(WaveHeader, reserved) == offsetof(WAVEHDR, reserved));
// An atomic word can stand where the service expects a DWORD only if it has the same size and
// keeps no lock beside its value.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(DWORD) && std::atomic<uint32_t>::is_always_lock_free);
static_assert(kHeaderDone == WHDR_DONE && kHeaderPrepared == WHDR_PREPARED && kHeaderInQueue == WHDR_INQUEUE);

constexpr UINT kDeviceId = 0;

// The result starts zeroed and is a copy, so the caller's format stays untouched by the open or
// the query.
WAVEFORMATEX ToPlatform(const WaveFormat& format) {
    WAVEFORMATEX f{};
    f.wFormatTag = format.formatTag;
    f.nChannels = format.channels;
    f.nSamplesPerSec = format.samplesPerSec;
    f.nAvgBytesPerSec = format.avgBytesPerSec;
    f.nBlockAlign = format.blockAlign;
    f.wBitsPerSample = format.bitsPerSample;
    f.cbSize = format.extraSize;
    return f;
}

// A cast, not a copy: the service works on the caller's own header, which must therefore stay at
// its address while it is queued.
WAVEHDR* ToPlatform(WaveHeader& header) { return reinterpret_cast<WAVEHDR*>(&header); }

class WinMmWaveIn : public WaveInDevice {
public:
    // waveInClose refuses while buffers are still queued, so the reset hands them back first.
    // After a failed open or a finished Close the handle is null and there is nothing to do.
    ~WinMmWaveIn() override {
        if (handle != nullptr) {
            waveInReset(handle);
            waveInClose(handle);
        }
    }

    unsigned GetNumDevs() override { return waveInGetNumDevs(); }

    // With WAVE_FORMAT_QUERY the service only answers whether it would accept the format. No
    // device is opened, so no handle is passed and the member keeps its value.
    int Query(const WaveFormat& format) override {
        WAVEFORMATEX f = ToPlatform(format);
        return static_cast<int>(waveInOpen(nullptr, kDeviceId, &f, 0, 0, WAVE_FORMAT_QUERY));
    }

    int Open(const WaveFormat& format, Event& done) override {
        WAVEFORMATEX f = ToPlatform(format);
        // CALLBACK_EVENT makes the fourth argument an event handle, which must stay valid until
        // the device is closed. The event carries no data: a wake does not say which buffer is
        // finished.
        const MMRESULT result = waveInOpen(&handle, kDeviceId, &f, reinterpret_cast<DWORD_PTR>(done.NativeHandle()),
                                           0, CALLBACK_EVENT);
        if (result != MMSYSERR_NOERROR) {
            handle = nullptr;
            lastError = "waveInOpen failed with MMRESULT " + std::to_string(result);
        } else {
            lastError.clear();
        }
        return static_cast<int>(result);
    }

    int PrepareHeader(WaveHeader& header) override {
        return static_cast<int>(waveInPrepareHeader(handle, ToPlatform(header), sizeof(WAVEHDR)));
    }
    int AddBuffer(WaveHeader& header) override {
        return static_cast<int>(waveInAddBuffer(handle, ToPlatform(header), sizeof(WAVEHDR)));
    }
    int Start() override { return static_cast<int>(waveInStart(handle)); }
    int Stop() override { return static_cast<int>(waveInStop(handle)); }
    int Reset() override { return static_cast<int>(waveInReset(handle)); }
    // The service refuses a header that is still in its queue, so Reset has to come before this.
    int UnprepareHeader(WaveHeader& header) override {
        return static_cast<int>(waveInUnprepareHeader(handle, ToPlatform(header), sizeof(WAVEHDR)));
    }
    int Close() override {
        const MMRESULT result = waveInClose(handle);
        // After a failed close the handle is kept, so the destructor still resets and closes the
        // device.
        if (result == MMSYSERR_NOERROR) handle = nullptr;
        return static_cast<int>(result);
    }

    std::string Describe() const override { return "wave-in device 0"; }
    std::string LastError() const override { return lastError; }

private:
    HWAVEIN handle = nullptr;
    std::string lastError;
};

}  // namespace

std::unique_ptr<WaveInDevice> MakeWinMmWaveIn() { return std::make_unique<WinMmWaveIn>(); }

}  // namespace kova::platform
