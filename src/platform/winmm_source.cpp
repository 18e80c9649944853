#include "platform/winmm_source.h"

#include <array>
#include <cstring>
#include <string>

// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include "common/audio_format.h"

namespace kova::platform {
namespace {

// Device 0, the first recording device (not the default-device mapper).
constexpr UINT kDeviceId = 0;
// Buffers queued to the service ahead of the reader: 400 ms, so a capture
// thread held up by a slow step does not lose audio.
constexpr std::size_t kQueued = 8;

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

class WinMmSource : public PcmSource {
public:
    // Auto-reset: the service sets it once per finished buffer, Interrupt
    // once per stop.
    WinMmSource() : event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~WinMmSource() override {
        Close();
        if (event) CloseHandle(event);
    }

    bool Available() override { return waveInGetNumDevs() > 0; }

    std::string Supports(const WaveFormat& format) override {
        WAVEFORMATEX f = ToPlatform(format);
        const MMRESULT result = waveInOpen(nullptr, kDeviceId, &f, 0, 0, WAVE_FORMAT_QUERY);
        if (result == MMSYSERR_NOERROR) return "";
        return Describe() + " cannot record 16 kHz mono 16-bit PCM (MMRESULT " + std::to_string(result) + ")";
    }

    OpenResult Open(std::string& error) override {
        WAVEFORMATEX f = ToPlatform(WaveFormat{});
        // The service converts to the format asked for or refuses it, so
        // an open device delivers exactly 16 kHz mono 16-bit.
        const MMRESULT result =
            waveInOpen(&handle, kDeviceId, &f, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT);
        if (result != MMSYSERR_NOERROR) {
            handle = nullptr;
            if (result == WAVERR_BADFORMAT) {
                error = Describe() + " cannot record 16 kHz mono 16-bit PCM (MMRESULT " + std::to_string(result) + ")";
                return OpenResult::WrongFormat;
            }
            error = "waveInOpen failed with MMRESULT " + std::to_string(result);
            return result == MMSYSERR_BADDEVICEID || result == MMSYSERR_NODRIVER ? OpenResult::Missing
                                                                                 : OpenResult::Failed;
        }
        for (std::size_t i = 0; i < kQueued; ++i) {
            headers[i] = WAVEHDR{};
            headers[i].lpData = reinterpret_cast<LPSTR>(buffers[i].data());
            headers[i].dwBufferLength = static_cast<DWORD>(kBufferBytes);
            waveInPrepareHeader(handle, &headers[i], sizeof(WAVEHDR));
            waveInAddBuffer(handle, &headers[i], sizeof(WAVEHDR));
        }
        next = 0;
        return OpenResult::Opened;
    }

    void Begin() override {
        if (handle) waveInStart(handle);
    }

    // The service hands every queued buffer back, marked done.
    void End() override {
        if (!handle) return;
        waveInStop(handle);
        waveInReset(handle);
    }

    void Close() override {
        if (!handle) return;
        waveInReset(handle);
        for (WAVEHDR& header : headers) waveInUnprepareHeader(handle, &header, sizeof(WAVEHDR));
        waveInClose(handle);
        handle = nullptr;
    }

    void Interrupt() override { SetEvent(event); }

    long Read(uint8_t* dst, std::size_t bytes, uint32_t timeoutMs, const std::atomic<bool>& keepGoing,
              std::string&) override {
        WAVEHDR& header = headers[next];
        // The service sets the flag on its own thread.
        auto done = [&header] { return (reinterpret_cast<volatile DWORD&>(header.dwFlags) & WHDR_DONE) != 0; };
        const DWORD began = GetTickCount();
        while (!done()) {
            if (!keepGoing) return 0;
            const DWORD waited = GetTickCount() - began;
            if (waited >= timeoutMs) return kReadTimedOut;
            WaitForSingleObject(event, timeoutMs - waited);
        }
        if (!keepGoing || header.dwBytesRecorded < bytes) return 0;  // handed back by a stop
        std::memcpy(dst, header.lpData, bytes);
        waveInAddBuffer(handle, &header, sizeof(WAVEHDR));
        next = (next + 1) % kQueued;
        return static_cast<long>(bytes);
    }

    std::string Describe() const override { return "wave-in device 0"; }

private:
    HANDLE event;
    HWAVEIN handle = nullptr;
    std::array<WAVEHDR, kQueued> headers{};
    std::array<std::array<uint8_t, kBufferBytes>, kQueued> buffers{};
    std::size_t next = 0;
};

}  // namespace

std::unique_ptr<PcmSource> MakeWinMmSource() { return std::make_unique<WinMmSource>(); }

}  // namespace kova::platform
