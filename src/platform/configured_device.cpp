// The device the engine records from, chosen by the environment when the
// engine is created (the configuration file is read only afterwards).
#include <cstdlib>
#include <string>

#include "platform/wav_replay_source.h"
#include "platform/pcm_source.h"
#ifdef _WIN32
#include "platform/winmm_source.h"
#else
#include "platform/alsa_source.h"
#endif

namespace kova::platform {

std::unique_ptr<PcmSource> OpenConfiguredDevice(Console& console) {
    const char* env = std::getenv("KOVA_AUDIO_DEVICE");
    const std::string selector = env ? env : "";
    if (selector == "none") return nullptr;
#ifdef _WIN32
    if (selector.empty()) return MakeWinMmSource();
#else
    if (selector.empty()) return MakeAlsaSource("default");
    if (selector.rfind("alsa:", 0) == 0) return MakeAlsaSource(selector.substr(5));
#endif
    if (selector.rfind("file:", 0) == 0) {
        double speed = 1.0;
        if (const char* text = std::getenv("KOVA_AUDIO_SPEED")) {
            char* end = nullptr;
            speed = std::strtod(text, &end);
            if (end == text || *end != '\0' || !(speed > 0.0) || speed > 1000.0) {
                console.WriteLine(Stream::Err, std::string("AD: ** KOVA_AUDIO_SPEED=") + text +
                                                   " is not a speed above 0 and at most 1000; using 1");
                speed = 1.0;
            }
        }
        return MakeWavReplaySource(selector.substr(5), speed, console);
    }
    console.WriteLine(Stream::Err, "AD: ** KOVA_AUDIO_DEVICE=" + selector +
#ifdef _WIN32
                                       " is not a device: leave it unset for wave-in device 0, or use file:PATH or none"
#else
                                       " is not a device: use alsa:NAME, file:PATH or none"
#endif
    );
    return nullptr;
}

}  // namespace kova::platform
