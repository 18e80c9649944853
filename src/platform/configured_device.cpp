// The device the engine records from: the one the configuration's
// "audio_device" names, else the one the environment chooses.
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
namespace {

// KOVA_AUDIO_SPEED paces a replay (1: real time).
double ReplaySpeed(Console& console) {
    double speed = 1.0;
    if (const char* text = std::getenv("KOVA_AUDIO_SPEED")) {
        char* end = nullptr;
        speed = std::strtod(text, &end);
        // The whole text must be a number: "2.5" passes, while "2x" stops at the x and is refused.
        // Writing the test as !(speed > 0.0) also catches NaN, which strtod accepts and which
        // fails every ordinary comparison.
        if (end == text || *end != '\0' || !(speed > 0.0) || speed > 1000.0) {
            console.WriteLine(Stream::Err, std::string("AD: ** KOVA_AUDIO_SPEED=") + text +
                                               " is not a speed above 0 and at most 1000; using 1");
            speed = 1.0;
        }
    }
    return speed;
}

bool AllDigits(const std::string& text) {
    // Four digits at most keep the later atoi within 0 to 9999. A longer run of digits, such as
    // "12345", is taken as a device name instead.
    if (text.empty() || text.size() > 4) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

// The forms are tried in order and whatever matches none becomes a name, so no text is refused
// here: "2" is device number 2, "file:a.wav" the file a.wav, and empty text an empty name. A
// device whose name is all digits needs the "alsa:" prefix to be reached by name.
DeviceChoice DeviceChoice::Parse(const std::string& text) {
    DeviceChoice choice;
    if (AllDigits(text)) {
        choice.kind = Kind::Number;
        choice.number = std::atoi(text.c_str());
    } else if (text == "none") {
        choice.kind = Kind::None;
    } else if (text.rfind("file:", 0) == 0) {
        choice.kind = Kind::File;
        choice.name = text.substr(5);
#ifndef _WIN32
    } else if (text.rfind("alsa:", 0) == 0) {
        choice.kind = Kind::Name;
        choice.name = text.substr(5);
#endif
    } else {
        choice.kind = Kind::Name;
        choice.name = text;
    }
    return choice;
}

// Returns null when no device is to be used, so callers must check. An unset choice falls through
// to the environment.
std::unique_ptr<PcmSource> OpenChosenDevice(const DeviceChoice& choice, const std::string& folder, Console& console) {
    switch (choice.kind) {
        case DeviceChoice::Kind::Unset: return OpenConfiguredDevice(console);
        case DeviceChoice::Kind::None: return nullptr;
        case DeviceChoice::Kind::File: {
            std::string path = choice.name;
            // A leading slash or backslash, or a colon as second character (C:), counts as
            // absolute on every platform. Otherwise the folder goes in front: "a.wav" with folder
            // "/data" opens "/data/a.wav".
            const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
#ifdef _WIN32
            if (!folder.empty() && !absolute) path = folder + "\\" + path;
#else
            if (!folder.empty() && !absolute) path = folder + "/" + path;
#endif
            return MakeWavReplaySource(path, ReplaySpeed(console), console);
        }
#ifdef _WIN32
        case DeviceChoice::Kind::Number: return MakeWinMmSource(choice.number);
        case DeviceChoice::Kind::Name: return MakeWinMmSource(choice.name);
#else
        case DeviceChoice::Kind::Number: return MakeAlsaSource(choice.number);
        case DeviceChoice::Kind::Name: return MakeAlsaSource(choice.name);
#endif
    }
    return nullptr;
}

// An empty variable counts as unset. Unlike the configuration's choice, this one takes neither
// bare numbers nor bare names: "2" ends at the message below and returns null. A relative file
// path stays relative to the process's working directory.
std::unique_ptr<PcmSource> OpenConfiguredDevice(Console& console) {
    const char* env = std::getenv("KOVA_AUDIO_DEVICE");
    const std::string selector = env ? env : "";
    if (selector == "none") return nullptr;
#ifdef _WIN32
    if (selector.empty()) return MakeWinMmSource(0);
#else
    if (selector.empty()) return MakeAlsaSource("default");
    if (selector.rfind("alsa:", 0) == 0) return MakeAlsaSource(selector.substr(5));
#endif
    if (selector.rfind("file:", 0) == 0) return MakeWavReplaySource(selector.substr(5), ReplaySpeed(console), console);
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
