#include "engine/kova_dll.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "engine/config_writer.h"
#include "engine/documents.h"
#include "platform/event.h"

namespace kova {
namespace {

// The probe sends a real request carrying the first 5 samples of the last
// utterance (zeros before any).
constexpr int32_t kServerProbeBytes = 10;

}  // namespace

KovaDll::KovaDll(SecondsClock clock) : dailyLog(std::move(clock)) {
    if (LoadConfig(dailyLog, *this, configFileRead) != 0) return;
    settings = ReadSettings();
    configured = true;
    MakeLogFolders();
}

KovaDll::~KovaDll() = default;

void KovaDll::MakeLogFolders() {
    // Made with the filesystem library, never by running "mkdir" through a
    // shell. On every platform the wav folder is "log/wav".
    for (const char* folder : {kLogFolder, kWavFolder}) {
        std::error_code error;
        if (std::filesystem::exists(folder, error)) continue;
        std::cerr << "KOVA: Creating directory - " << folder << " " << std::endl;
        std::filesystem::create_directories(folder, error);
        if (error) {
            std::cerr << "KOVA: ** cannot create directory " << folder << ": " << error.message()
                      << std::endl;
        }
    }
}

int KovaDll::start() {
    // Listening arrives with the capture side and the recognition worker.
    if (!configured) {
        std::cout << "KOVA: ** Not configured: check " << kConfigPath << std::endl;
        return 0;
    }
    std::cout << "KOVA: ** Listening is not available in this build" << std::endl;
    return 0;
}

int KovaDll::stop() {
    // Nothing listens yet, so the worker is idle: report the platform's
    // time-out status, as a stop of an idle engine does.
    return platform::kWaitTimeout;
}

int KovaDll::setLang(const char* lang) {
    if (lang == nullptr) {
        std::cout << "KOVA: ** setLang: no language given" << std::endl;
        return -1;
    }
    const std::size_t length = std::strlen(lang);
    if (length >= sizeof langBuffer) {
        std::cout << "KOVA: ** setLang: language of " << length << " bytes refused; at most "
                  << sizeof langBuffer - 1 << " fit" << std::endl;
        return -1;
    }
    try {
        // The configuration file is written as UTF-8 JSON; a language that
        // is not valid UTF-8 could not be written back, so refuse it whole.
        (void)Json(lang).dump();
        SetConfigLanguage(lang, configFileRead);
    } catch (const std::exception& e) {
        std::cout << "KOVA: ** setLang: language refused: " << e.what() << std::endl;
        return -1;
    }
    std::memcpy(langBuffer, lang, length + 1);
    return static_cast<int>(length);
}

void KovaDll::setPatientId(const char* id) { patientId = id ? id : ""; }

int KovaDll::checkServer() { return asr.transcribe(kServerProbeBytes) < 0 ? 1 : 0; }

}  // namespace kova
