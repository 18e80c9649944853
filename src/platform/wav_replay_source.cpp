#include "platform/wav_replay_source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/wav_file.h"

namespace kova::platform {
namespace {

class WavReplaySource : public PcmSource {
public:
    WavReplaySource(std::string path, double speed, Console& console)
        : path(std::move(path)), file(this->path), speed(speed), console(console) {
        Load();
    }

    // A file that is there but in another format is a device that refuses
    // the format; a missing file is no device (yet: it is looked for again
    // at every open, like a headset plugged in later).
    bool Available() override {
        if (!loaded) Load();
        if (!exists) console.WriteLine(Stream::Err, "AD: ** " + path + ": no such file to replay");
        return exists;
    }

    std::string Supports(const WaveFormat& format) override {
        if (!loaded) Load();
        if (!loaded) return loadError;
        if (!(format == WaveFormat{})) return "replay of " + path + " offers only 16 kHz mono 16-bit PCM";
        return "";
    }

    // Replay goes on where it stopped; a file read again (it was missing or
    // went away) starts from its beginning.
    OpenResult Open(std::string& error) override {
        if (!loaded) Load();
        if (loaded) return OpenResult::Opened;
        error = loadError;
        return !exists ? OpenResult::Missing : readable ? OpenResult::WrongFormat : OpenResult::Failed;
    }

    void Begin() override { next = std::chrono::steady_clock::now(); }
    void Interrupt() override {
        // Taken so the notification cannot fall between Read's test of
        // keepGoing and its wait.
        { std::lock_guard<std::mutex> lock(pacing); }
        due.notify_all();
    }
    void End() override {}
    void Close() override {}

    // A file never stalls: the time limit is not needed.
    long Read(uint8_t* dst, std::size_t bytes, uint32_t, const std::atomic<bool>& keepGoing,
              std::string& error) override {
        // Real-time pace: the buffer is "recorded" when its time has passed,
        // one wait per buffer that a stop ends at once (Interrupt).
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(bytes / 32000.0 / speed));
        {
            std::unique_lock<std::mutex> lock(pacing);
            due.wait_until(lock, next, [&keepGoing] { return !keepGoing; });
        }
        if (!keepGoing) return 0;
        // A file that goes away is a device unplugged: checked once per
        // second of audio, through a path made once (no allocation here).
        if (++buffersSinceCheck >= kBuffersPerCheck) {
            buffersSinceCheck = 0;
            std::error_code ignored;
            if (!std::filesystem::is_regular_file(file, ignored)) {
                loaded = false;
                error = path + ": the file to replay is gone";
                return -1;
            }
        }
        const std::size_t wanted = bytes / 2;
        const std::size_t available = position < samples.size() ? samples.size() - position : 0;
        const std::size_t taken = std::min(wanted, available);
        std::memcpy(dst, samples.data() + position, taken * 2);
        std::memset(dst + taken * 2, 0, (wanted - taken) * 2);
        position += taken;
        return static_cast<long>(bytes);
    }

    std::string Describe() const override { return "replay of " + path; }

private:
    static constexpr int kBuffersPerCheck = 20;

    void Load() {
        std::error_code ignored;
        exists = std::filesystem::is_regular_file(path, ignored);
        // A file there that cannot be read is a device that fails; one read
        // that holds no 16 kHz mono 16-bit PCM is a device in the wrong
        // format.
        readable = exists && std::ifstream(path, std::ios::binary).is_open();
        samples.clear();
        position = 0;
        loaded = readable && ReadWavFile(path, samples, loadError);
        if (!exists) loadError = path + ": no such file to replay";
        if (exists && !readable) loadError = path + ": cannot be opened";
    }

    std::string path;
    std::filesystem::path file;
    double speed;
    std::vector<int16_t> samples;
    bool exists = false;
    bool readable = false;
    bool loaded = false;
    std::string loadError;
    std::size_t position = 0;
    int buffersSinceCheck = 0;
    std::chrono::steady_clock::time_point next;
    std::mutex pacing;
    std::condition_variable due;
    Console& console;
};

}  // namespace

std::unique_ptr<PcmSource> MakeWavReplaySource(const std::string& path, double speed, Console& console) {
    return std::make_unique<WavReplaySource>(path, speed, console);
}

}  // namespace kova::platform
