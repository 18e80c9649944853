#include "engine/config_loader.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>

#include "command/vocabulary.h"
#include "engine/documents.h"
#include "engine/limits.h"
#include "kova/kova_api.h"

namespace kova {
namespace {

constexpr const char* kExpectedVersion = "3.0";

// Parses a whole file strictly (no comments, nothing after the value).
// A parse error prints "exception: " and leaves target unchanged.
bool ParseInto(const Messages& out, std::ifstream& in, Json& target) {
    try {
        Json parsed = Json::parse(in);
        target = std::move(parsed);
        return true;
    } catch (const std::exception& e) {
        out.Say(Stream::Log, std::string("exception: ") + e.what());
        return false;
    }
}

// The vocabulary file's name chooses the clinic parser.
constexpr const char* kClinicMarker = "tessaro";

// config[key] as a T; a value of another type raises ConfigValueError.
template <typename T>
T ConfigValue(Json& config, const char* key) {
    try {
        return config[key].get<T>();
    } catch (const Json::type_error& e) {
        throw ConfigValueError(std::string(kConfigPath) + ": \"" + key + "\": " + e.what());
    }
}

void ReportVersionError(const Messages& out, const char* format) {
    char logLine[kLogLineBytes];
    std::snprintf(logLine, sizeof logLine, format, kExpectedVersion);
    out.Record(Stream::Err, logLine);
}

}  // namespace

int LoadConfig(const Messages& out, Json& config, KovaCliInt& engine, bool& parsed) {
    parsed = false;
    std::ifstream in(kConfigPath);
    if (!in) {
        out.Say(Stream::Out, std::string("** Error: user config not exist ") + kConfigPath);
        return 1;
    }
    out.Say(Stream::Out, std::string("KOVA: Loading ") + kConfigPath);
    if (!ParseInto(out, in, config)) return 1;
    parsed = true;
    in.close();

    if (config["version"].is_null()) {
        ReportVersionError(out, "** KOVA: ERROR - user_cfg NO VERSION INFO **");
        return 1;
    }
    if (ConfigValue<std::string>(config, "version") != kExpectedVersion) {
        ReportVersionError(out, "** KOVA: ERROR - user_cfg VERSION -> %s **");
        return 1;
    }
    if (config["user"].is_null()) {
        out.Say(Stream::Out, std::string("** Error: check user in ") + kConfigPath);
        return 1;
    }
    if (config["lang"].is_null() || config["asr_server_ip"].is_null() ||
        config["asr_server_port"].is_null()) {
        out.Say(Stream::Out, std::string("** Value Error: Check ") + kConfigPath);
        return 1;
    }
    const std::string patientId = ConfigValue<std::string>(config, "patient_id");
    engine.setPatientId(patientId.c_str());
    return 0;
}

EngineSettings ReadSettings(const Messages& out, Json& config, Json& vocabulary) {
    EngineSettings s;
    // Computed in 64 bits and held at the largest int: a long wait written
    // in seconds must not wrap into a negative (never firing) limit.
    const int64_t waitMs = static_cast<int64_t>(ConfigValue<int>(config, "asr_wait_time_sec")) * 1000;
    s.waitLimitMs = static_cast<int>(std::max<int64_t>(
        std::numeric_limits<int>::min(), std::min<int64_t>(waitMs, std::numeric_limits<int>::max())));

    out.Say(Stream::Out, "KOVA: Setting user: " + config["user"].dump());

    const Json& vocabularyFile = config["asr_config_fn"];
    if (!vocabularyFile.is_null()) {
        const std::string vocabularyPath = ConfigValue<std::string>(config, "asr_config_fn");
        LoadVocabulary(out, vocabularyPath, config, vocabulary);
        s.parser = vocabularyPath.find(kClinicMarker) != std::string::npos ? ParserKind::Clinic : ParserKind::Default;
    } else {
        s.parser = Setting<ParserKind>::Failed(Setting<std::string>::From(vocabularyFile).Error());
    }

    s.modelPath = ConfigValue<std::string>(config, "vad_mdl_fn");
    s.segmentation = ReadSegmentationSettings(config, kConfigPath);
    char line[kMessageBytes];
    std::snprintf(line, sizeof line, "KOVA: set vad_energy_th %.1f \n", s.segmentation.energyThreshold);
    out.Write(Stream::Out, line);
    return s;
}

int LoadVocabulary(const Messages& out, const std::string& path, const Json& config, Json& vocabulary) {
    std::ifstream in(path);
    if (!in) {
        out.Say(Stream::Out, "** Error: asr config not exist " + path);
        return 1;
    }
    out.Say(Stream::Out, "KOVA: Loading " + path);
    if (!ParseInto(out, in, vocabulary)) return 1;

    // A vocabulary with a problem is still loaded and used; the
    // lines tell the person who wrote it what every parse will trip over.
    if (vocabulary.is_object()) {
        for (const std::string& problem : CheckVocabulary(vocabulary, MemberOrNull(config, "lang"))) {
            out.Say(Stream::Out, "** Error: " + path + ": " + problem);
        }
    }

    if (vocabulary["user"].is_null() || vocabulary["user"] != MemberOrNull(config, "user")) {
        out.Say(Stream::Out, "** Error: check user in " + path);
        return 1;
    }
    return 0;
}

}  // namespace kova
