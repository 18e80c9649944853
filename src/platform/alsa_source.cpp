/*
 * Captures 16 kHz mono 16-bit audio through ALSA and lists the devices a number can choose from. A
 * source holds a name or a number; a number is turned into a name from a fresh list before each
 * open. Open configures the handle and checks what the device settled on, then Begin starts the
 * stream, Read collects frames in short waits, End stops it and Close releases the handle. Begin,
 * Read and End use that handle unchecked, so they need a successful Open first. The probing
 * methods open and close handles of their own and leave the recording one alone.
 */
#include "platform/alsa_source.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kova::platform {
namespace {

constexpr int kWaitSliceMs = 100;  // how often a blocked read looks at keepGoing

class AlsaSource : public PcmSource {
public:
    explicit AlsaSource(std::string name) : name(std::move(name)) {}
    explicit AlsaSource(int number) : number(number) {}
    ~AlsaSource() override { Close(); }

    // True when the device can be opened at this moment; its format is not tried here.
    // SND_PCM_NONBLOCK makes a busy device fail the open instead of holding the caller until it is
    // free.
    bool Available() override {
        if (!Resolve()) return false;
        snd_pcm_t* probe = nullptr;
        if (snd_pcm_open(&probe, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return false;
        snd_pcm_close(probe);
        return true;
    }

    // Returns an empty string when the format can be recorded, otherwise the reason it cannot. The
    // probe runs the same Configure as Open, so both put the same request to the device.
    std::string Supports(const WaveFormat& format) override {
        if (!(format == WaveFormat{})) return Describe() + " is opened only for 16 kHz mono 16-bit PCM";
        std::string missing;
        if (!Resolve(&missing)) return missing;
        snd_pcm_t* probe = nullptr;
        int rc = snd_pcm_open(&probe, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        if (rc < 0) return Describe() + ": " + snd_strerror(rc);
        rc = Configure(probe);
        snd_pcm_close(probe);
        return rc < 0 ? Describe() + " cannot record 16 kHz mono S16_LE: " + snd_strerror(rc) : "";
    }

    OpenResult Open(std::string& error) override {
        if (!Resolve(&error)) return OpenResult::Missing;
        int rc = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        if (rc < 0) {
            error = Describe() + ": " + snd_strerror(rc);
            pcm = nullptr;
            // These three codes mean there is no such device, which the caller can tell apart from
            // one that exists but would not open, such as a busy one (-EBUSY gives Failed).
            return rc == -ENOENT || rc == -ENODEV || rc == -ENXIO ? OpenResult::Missing : OpenResult::Failed;
        }
        rc = Configure(pcm);
        if (rc < 0) {
            error = Describe() + " cannot record 16 kHz mono S16_LE: " + snd_strerror(rc);
            Close();
            // ALSA answers -EINVAL when no configuration satisfies the request, hence WrongFormat;
            // other codes are failures of the device or driver.
            return rc == -EINVAL ? OpenResult::WrongFormat : OpenResult::Failed;
        }
        // What the device settled on: a device that took the request but
        // would record another rate, channel count or sample format is not
        // listened to as if it were ours.
        const std::string settled = Settled(pcm);
        if (!settled.empty()) {
            error = Describe() + " " + settled + "; needed is 16000 Hz, 1 channel, S16_LE";
            Close();
            return OpenResult::WrongFormat;
        }
        return OpenResult::Opened;
    }

    // The stream has to be prepared before it can start, also after End, because a dropped stream
    // is left in the setup state. Without the start a capture device delivers nothing to wait for.
    void Begin() override {
        snd_pcm_prepare(pcm);
        snd_pcm_start(pcm);
    }

    // Stops at once and discards frames not yet read.
    void End() override { snd_pcm_drop(pcm); }

    void Close() override {
        if (pcm) snd_pcm_close(pcm);
        pcm = nullptr;
    }

    long Read(uint8_t* dst, std::size_t bytes, uint32_t timeoutMs, const std::atomic<bool>& keepGoing,
              std::string& error) override {
        // A frame is one 16-bit sample, so 2 bytes; bytes is expected to be even. A full read
        // returns bytes, and one interrupted by keepGoing returns what had arrived by then,
        // possibly 0.
        const snd_pcm_uframes_t frames = bytes / 2;
        snd_pcm_uframes_t got = 0;
        uint32_t idleMs = 0;  // waited since the device last delivered
        while (got < frames) {
            if (!keepGoing) return static_cast<long>(got * 2);
            const int ready = snd_pcm_wait(pcm, kWaitSliceMs);
            if (ready == 0) {  // nothing yet; look at keepGoing again
                idleMs += kWaitSliceMs;
                // The limit is checked in whole slices: a timeoutMs of 250 expires after the
                // third, at 300 ms.
                if (idleMs >= timeoutMs) return kReadTimedOut;
                continue;
            }
            idleMs = 0;
            // A failed wait takes the same path as a failed read, so an overrun reported by either
            // is recovered below.
            snd_pcm_sframes_t n = ready < 0 ? ready : snd_pcm_readi(pcm, dst + got * 2, frames - got);
            if (n == -EAGAIN) continue;
            if (n < 0) {
                // Overruns and suspends are ALSA's to recover from; anything
                // else (the device is gone) ends the recording.
                const int rc = snd_pcm_recover(pcm, static_cast<int>(n), 1);
                if (rc < 0) {
                    error = snd_strerror(static_cast<int>(n));
                    return -1;
                }
                // Recovery from an overrun leaves the stream prepared but not running, so it is
                // started again. Frames already in dst are kept and reading goes on behind them;
                // the audio lost in the overrun leaves no mark in the data.
                snd_pcm_start(pcm);
                continue;
            }
            got += static_cast<snd_pcm_uframes_t>(n);
        }
        return static_cast<long>(bytes);
    }

    std::string Describe() const override {
        if (number < 0) return "ALSA device " + name;
        return "ALSA device number " + std::to_string(number) + (name.empty() ? "" : " (" + name + ")");
    }

private:
    // A device chosen by number takes the name the list gives it now.
    bool Resolve(std::string* error = nullptr) {
        if (number < 0) return true;
        std::vector<std::string> names;
        std::string listError;
        if (!ListRecordingDevices(names, listError)) {
            if (error) *error = "the recording devices cannot be listed: " + listError;
            return false;
        }
        if (static_cast<std::size_t>(number) >= names.size()) {
            // Drops the name found by an earlier lookup, so Describe does not pair the number with
            // a device it no longer stands for.
            name.clear();
            if (error) {
                *error = "no recording device number " + std::to_string(number) + " (there are " +
                         std::to_string(names.size()) + ")";
            }
            return false;
        }
        name = names[static_cast<std::size_t>(number)];
        return true;
    }

    // Empty when handle records 16 kHz mono S16_LE; otherwise what it
    // records.
    static std::string Settled(snd_pcm_t* handle) {
        snd_pcm_hw_params_t* params = nullptr;
        if (snd_pcm_hw_params_malloc(&params) < 0) return "";
        std::string settled;
        snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
        unsigned int channels = 0;
        unsigned int rate = 0;
        int dir = 0;
        // A nonzero dir means the true rate lies a fraction above or below the whole number in
        // rate, so 16000 with dir 1 is refused too. A stereo device at 44100 Hz gives "records
        // 44100 Hz, 2 channel(s), S16_LE", which Open builds into its error.
        if (snd_pcm_hw_params_current(handle, params) == 0 && snd_pcm_hw_params_get_format(params, &format) == 0 &&
            snd_pcm_hw_params_get_channels(params, &channels) == 0 &&
            snd_pcm_hw_params_get_rate(params, &rate, &dir) == 0 &&
            (format != SND_PCM_FORMAT_S16_LE || channels != 1 || rate != 16000 || dir != 0)) {
            const char* formatName = snd_pcm_format_name(format);
            settled = "records " + std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel(s), " +
                      (formatName ? formatName : "an unknown format");
        }
        snd_pcm_hw_params_free(params);
        return settled;
    }

    static int Configure(snd_pcm_t* handle) {
        // Returns 0 or a negative ALSA error. Half a second is about 8000 frames, or 16000 bytes:
        // roughly how far the reader may fall behind before the device overruns.
        return snd_pcm_set_params(handle, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 16000,
                                  1 /* let ALSA resample */, 500000 /* 0.5 s of device buffer */);
    }

    // For a device chosen by number this is empty until Resolve finds it, and is overwritten at
    // each lookup.
    std::string name;
    int number = -1;  // -1: chosen by name
    // Null while closed, which lets Close run twice, as when the destructor follows an explicit
    // Close.
    snd_pcm_t* pcm = nullptr;
};

// A hint's field, or "" (ALSA hands out copies the caller frees).
std::string HintField(const void* hint, const char* id) {
    char* value = snd_device_name_get_hint(hint, id);
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

}  // namespace

// A name's position in the list is its device number, so filtering or reordering here changes what
// a configured number opens. On failure names still holds "default".
bool ListRecordingDevices(std::vector<std::string>& names, std::string& error) {
    names.assign(1, "default");  // device 0: what an unset choice opens
    void** hints = nullptr;
    const int rc = snd_device_name_hint(-1, "pcm", &hints);
    if (rc < 0) {
        error = snd_strerror(rc);
        return false;
    }
    for (void** hint = hints; *hint; ++hint) {
        const std::string name = HintField(*hint, "NAME");
        const std::string direction = HintField(*hint, "IOID");  // "" for both ways
        // Skips playback-only devices and ALSA's "null" device, which records no real sound.
        if (name.empty() || name == "null" || (!direction.empty() && direction != "Input")) continue;
        // ALSA usually lists "default" itself; the check keeps it from taking a second number.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    snd_device_name_free_hint(hints);
    return true;
}

// Nothing is opened here: a wrong name shows up at Available, Supports or Open.
std::unique_ptr<PcmSource> MakeAlsaSource(const std::string& deviceName) {
    return std::make_unique<AlsaSource>(deviceName);
}

std::unique_ptr<PcmSource> MakeAlsaSource(int number) { return std::make_unique<AlsaSource>(number); }

}  // namespace kova::platform
