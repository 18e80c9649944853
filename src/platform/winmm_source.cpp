/*
 * Pulls 16 kHz mono 16-bit PCM out of the Windows wave-in service for a reader that asks for one
 * buffer at a time. Opening hands a ring of buffers to the service, which fills them in order and
 * sets an event; Read waits for the oldest one, copies it out and queues it again at the back. The
 * device is looked up afresh by number or name before each query and open, as numbers can shift
 * when devices come and go. Headers and buffers are members because the service keeps pointers to
 * them while the device is open.
 */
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

// A device's name as UTF-8 (the service gives UTF-16, at most 31
// characters).
std::string DeviceName(UINT id) {
    WAVEINCAPSW caps{};
    if (waveInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return "";
    // Large enough for any name: 31 UTF-16 units take at most 3 bytes each in UTF-8, so 93 and the
    // terminator, in 128 bytes.
    char name[4 * MAXPNAMELEN] = {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, caps.szPname, -1, name, sizeof name, nullptr, nullptr);
    return n > 0 ? std::string(name) : std::string();
}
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
    WinMmSource(int number, std::string name)
        : event(CreateEventW(nullptr, FALSE, FALSE, nullptr)), number(number), name(std::move(name)) {}
    ~WinMmSource() override {
        // Closed before the event goes, since an open device still signals it.
        Close();
        if (event) CloseHandle(event);
    }

    bool Available() override { return Resolve(); }

    std::string Supports(const WaveFormat& format) override {
        std::string missing;
        if (!Resolve(&missing)) return missing;
        WAVEFORMATEX f = ToPlatform(format);
        // WAVE_FORMAT_QUERY only asks: no handle comes back, so there is nothing to close.
        const MMRESULT result = waveInOpen(nullptr, id, &f, 0, 0, WAVE_FORMAT_QUERY);
        if (result == MMSYSERR_NOERROR) return "";
        return Describe() + " cannot record 16 kHz mono 16-bit PCM (MMRESULT " + std::to_string(result) + ")";
    }

    OpenResult Open(std::string& error) override {
        if (!Resolve(&error)) return OpenResult::Missing;
        WAVEFORMATEX f = ToPlatform(WaveFormat{});
        // The service converts to the format asked for or refuses it, so
        // an open device delivers exactly 16 kHz mono 16-bit.
        const MMRESULT result =
            waveInOpen(&handle, id, &f, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT);
        if (result != MMSYSERR_NOERROR) {
            // Begin, End and Close take a null handle to mean that no device is open.
            handle = nullptr;
            if (result == WAVERR_BADFORMAT) {
                error = Describe() + " cannot record 16 kHz mono 16-bit PCM (MMRESULT " + std::to_string(result) + ")";
                return OpenResult::WrongFormat;
            }
            error = "waveInOpen failed with MMRESULT " + std::to_string(result);
            // The device can vanish between Resolve and waveInOpen; that counts as missing, like a
            // failed lookup.
            return result == MMSYSERR_BADDEVICEID || result == MMSYSERR_NODRIVER ? OpenResult::Missing
                                                                                 : OpenResult::Failed;
        }
        // Queued in index order, which is the order the service fills them, so Read can start at
        // header 0. Nothing is recorded until Begin.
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
        // The reset comes first: the service refuses to unprepare a header or close the device
        // while buffers are still queued. A second Close finds the handle null and does nothing.
        waveInReset(handle);
        for (WAVEHDR& header : headers) waveInUnprepareHeader(handle, &header, sizeof(WAVEHDR));
        waveInClose(handle);
        handle = nullptr;
    }

    // Ends Read's wait early, but Read gives up only if keepGoing is already false; otherwise it
    // waits again. The event stays set until a wait takes it, so a signal that comes just before
    // the wait is not lost.
    void Interrupt() override { SetEvent(event); }

    // Gives back bytes for a full buffer, 0 when stopped, or kReadTimedOut. bytes must not exceed
    // kBufferBytes, or no buffer would ever hold enough.
    long Read(uint8_t* dst, std::size_t bytes, uint32_t timeoutMs, const std::atomic<bool>& keepGoing,
              std::string&) override {
        WAVEHDR& header = headers[next];
        // The service sets the flag on its own thread.
        auto done = [&header] { return (reinterpret_cast<volatile DWORD&>(header.dwFlags) & WHDR_DONE) != 0; };
        const DWORD began = GetTickCount();
        // The header's flag decides, not the event: two buffers finished close together may leave
        // one signal, and a signal may also be left over from an earlier buffer or an Interrupt.
        while (!done()) {
            if (!keepGoing) return 0;
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // gives 32 ms.
            const DWORD waited = GetTickCount() - began;
            if (waited >= timeoutMs) return kReadTimedOut;
            // Waits only for what is left, so stray wakes do not stretch the limit: 400 ms into a
            // limit of 1000, it waits 600. The test above keeps the difference from going below
            // zero.
            WaitForSingleObject(event, timeoutMs - waited);
        }
        if (!keepGoing || header.dwBytesRecorded < bytes) return 0;  // handed back by a stop
        std::memcpy(dst, header.lpData, bytes);
        // Only after the copy, as the service may overwrite the buffer once it is queued again.
        waveInAddBuffer(handle, &header, sizeof(WAVEHDR));
        // The ring wraps: after header 7 comes header 0, by then the oldest in the queue.
        next = (next + 1) % kQueued;
        return static_cast<long>(bytes);
    }

    std::string Describe() const override {
        if (number < 0) return "wave-in device \"" + name + "\"";
        return "wave-in device " + std::to_string(number) + (name.empty() ? "" : " (" + name + ")");
    }

private:
    // The service's number of the chosen device, as the devices stand now.
    bool Resolve(std::string* error = nullptr) {
        const UINT count = waveInGetNumDevs();
        if (number >= 0) {
            // Valid numbers run from 0 to count - 1: with two devices, number 2 is refused.
            if (static_cast<UINT>(number) < count) {
                id = static_cast<UINT>(number);
                // Read again each time, because another device may have this number now.
                name = DeviceName(id);
                return true;
            }
            if (error) {
                *error = "no recording device number " + std::to_string(number) + " (there are " +
                         std::to_string(count) + ")";
            }
            return false;
        }
        for (UINT i = 0; i < count; ++i) {
            // An exact match, and the first device wins when two share a name.
            if (DeviceName(i) == name) {
                id = i;
                return true;
            }
        }
        if (error) *error = "no recording device is named \"" + name + "\"";
        return false;
    }

    HANDLE event;
    int number;        // -1: chosen by name
    std::string name;  // the chosen name, or the numbered device's
    // Holds only as of the last successful Resolve.
    UINT id = 0;
    HWAVEIN handle = nullptr;
    std::array<WAVEHDR, kQueued> headers{};
    std::array<std::array<uint8_t, kBufferBytes>, kQueued> buffers{};
    // The header Read takes next, the oldest one queued.
    std::size_t next = 0;
};

}  // namespace

// The name stays empty until Resolve finds the device. A negative number would select the lookup
// by name.
std::unique_ptr<PcmSource> MakeWinMmSource(int number) { return std::make_unique<WinMmSource>(number, ""); }
std::unique_ptr<PcmSource> MakeWinMmSource(const std::string& name) { return std::make_unique<WinMmSource>(-1, name); }

bool ListRecordingDevices(std::vector<std::string>& names, std::string&) {
    names.clear();
    const UINT count = waveInGetNumDevs();
    // A name's position is its device number, so a device whose name cannot be read still takes a
    // place, as an empty string.
    for (UINT i = 0; i < count; ++i) names.push_back(DeviceName(i));
    return true;
}

}  // namespace kova::platform
