#pragma once
// The engine behind the KovaCliInt interface.
//
// Owned by the host, which creates it through KovaCliNew and deletes it
// through its KovaCliInt pointer. Construction reads the configuration and
// the vocabulary and makes the log folders, all on the host's thread. The
// published buffers are fixed arrays inside the object: the getters hand
// out their addresses, which stay valid for the engine's life.
#include <string>

#include "asr/asr_client.h"
#include "engine/config_loader.h"
#include "engine/daily_log.h"
#include "engine/limits.h"
#include "kova/kova_api.h"

namespace kova {

class KovaDll : public virtual KovaCliInt {
public:
    // Throws the JSON library's type error for a configuration value of the
    // wrong type. A configuration that fails its check yields an engine that
    // is not configured (IsConfigured false) and refuses to start.
    explicit KovaDll(SecondsClock clock = SystemSeconds);
    ~KovaDll() override;

    int start() override;
    int stop() override;
    const char* getHyp() override { return hypBuffer; }
    const char* getCmd() override { return cmdBuffer; }
    int setLang(const char* lang) override;
    const char* getLang() override { return langBuffer; }
    void setPatientId(const char* id) override;
    const char* getPatientId() override { return patientId.c_str(); }
    const char* readPatientId() override { return patientId.c_str(); }
    int checkServer() override;

    bool IsConfigured() const { return configured; }
    const EngineSettings& Settings() const { return settings; }
    int WaitLimitMs() const { return settings.waitLimitMs; }

private:
    void MakeLogFolders();

    DailyLog dailyLog;
    AsrClient asr;
    bool configured = false;
    // Whether EngineConfig holds what this engine read from the file; only
    // then may setLang rewrite it.
    bool configFileRead = false;
    EngineSettings settings;
    std::string patientId;
    std::string parsedCommand;

    char hypBuffer[kPublishedBytes] = {};
    char cmdBuffer[kPublishedBytes] = {};
    char langBuffer[kLanguageBytes] = {};
};

// The folders the engine writes to, relative to the current directory.
inline constexpr const char* kLogFolder = "log";
inline constexpr const char* kWavFolder = "log/wav";

}  // namespace kova
