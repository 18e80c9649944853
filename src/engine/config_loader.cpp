#include "engine/config_loader.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>

#include "audio/segmentation_keys.h"
#include "command/vocabulary.h"
#include "engine/documents.h"
#include "engine/limits.h"
#include "kova/kova_api.h"

namespace kova {
namespace {

constexpr const char* kExpectedVersion = "3.0";

// The time-over's wait: at least a millisecond, and at most what keeps its
// milliseconds within an int (24 days).
constexpr double kShortestWaitSec = 0.001;
constexpr double kLongestWaitSec = 2147483.0;
constexpr double kLongestJoinWindowMs = 1000.0;

// Parses a whole file strictly (no comments, nothing after the value).
// A parse error prints "exception: ", the file's name and the JSON
// library's message (with the line and column) and leaves target unchanged.
// problem: the line without "exception: ".
bool ParseInto(const Messages& out, std::ifstream& in, const std::string& path, Json& target, std::string& problem) {
    try {
        Json parsed = Json::parse(in);
        target = std::move(parsed);
        return true;
    } catch (const std::exception& e) {
        problem = path + ": " + e.what();
        out.Say(Stream::Log, "exception: " + problem);
        return false;
    }
}

// Why a file that exists could not be opened for reading ("Permission
// denied"); empty when it does not exist.
std::string UnreadableReason(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file) {
        std::fclose(file);
        return "";
    }
    return errno == ENOENT ? "" : std::strerror(errno);
}

// The vocabulary file's name chooses the clinic parser.
constexpr const char* kClinicMarker = "tessaro";

void ReportVersionError(const Messages& out, const char* format) {
    char logLine[kLogLineBytes];
    std::snprintf(logLine, sizeof logLine, format, kExpectedVersion);
    out.Record(Stream::Err, logLine);
}

// Loads path into vocabulary and checks it; problem says why nothing could
// be loaded (empty when the file was parsed, whatever its user).
int LoadVocabularyFile(const Messages& out, const std::string& path, const Json& config, Json& vocabulary,
                       std::string& problem) {
    std::ifstream in(path);
    if (!in) {
        const std::string reason = UnreadableReason(path);
        problem = reason.empty() ? "does not exist" : "cannot be read: " + reason;
        out.Say(Stream::Out, reason.empty() ? "** Error: asr config not exist " + path
                                            : "** Error: cannot read " + path + ": " + reason);
        return 1;
    }
    out.Say(Stream::Out, "KOVA: Loading " + path);
    std::string parseProblem;
    if (!ParseInto(out, in, path, vocabulary, parseProblem)) {
        problem = "is not a JSON document";
        return 1;
    }

    // A vocabulary with a problem is still loaded and used; the lines tell
    // the person who wrote it what every parse will trip over, each with
    // where in the document it lies.
    for (const std::string& problemLine : CheckVocabulary(vocabulary, MemberOrNull(config, "lang"))) {
        out.Say(Stream::Out, "** Error: " + path + ": " + problemLine);
    }
    if (!vocabulary.is_object()) {
        problem = std::string("is a JSON ") + vocabulary.type_name() + ", not an object";
        return 1;
    }

    if (vocabulary["user"].is_null() || vocabulary["user"] != MemberOrNull(config, "user")) {
        out.Say(Stream::Out, "** Error: check user in " + path);
        return 1;
    }
    return 0;
}

}  // namespace

HostSettings ReadHostSettings(Json& config, const ConfigSource& file) {
    HostSettings s;
    if (!ConfigMember(config, file, "console_output").is_null()) {
        s.consoleOutput = ConfigValue<bool>(config, file, "console_output");
    }
    if (!ConfigMember(config, file, "save_utterance_wav").is_null()) {
        s.saveUtteranceWav = ConfigValue<bool>(config, file, "save_utterance_wav");
    }
    const Json& device = ConfigMember(config, file, "audio_device");
    if (device.is_null()) return s;
    if (device.is_number()) {
        const double n = ConfigNumber(config, file, "audio_device", 0, 9999, "a device number");
        if (n != static_cast<double>(static_cast<int>(n))) {
            RefuseConfigValue(file.name, "audio_device", "must be a whole number");
        }
        s.device.kind = platform::DeviceChoice::Kind::Number;
        s.device.number = static_cast<int>(n);
        return s;
    }
    if (!device.is_string()) {
        RefuseConfigValue(file.name, "audio_device",
                          std::string("must be a device's name (a string) or number, found ") + device.type_name());
    }
    const std::string text = device.get<std::string>();
    if (text.empty()) RefuseConfigValue(file.name, "audio_device", "must name a device (leave it out for device 0)");
    s.device = platform::DeviceChoice::Parse(text);
    return s;
}

int LoadConfig(const Messages& out, const std::string& path, Json& config, KovaCliInt& engine, bool& parsed,
               ConfigKeys& known, std::string& problem) {
    parsed = false;
    // Each refusal is said and kept for the host (KovaLastError).
    auto refuse = [&out, &problem](const std::string& line) {
        out.Say(Stream::Out, line);
        problem = line;
        return 1;
    };
    std::ifstream in(path);
    if (!in) {
        const std::string reason = UnreadableReason(path);
        return refuse(reason.empty() ? "** Error: user config not exist " + path
                                     : "** Error: cannot read " + path + ": " + reason);
    }
    out.Say(Stream::Out, "KOVA: Loading " + path);
    if (!ParseInto(out, in, path, config, problem)) return 1;
    in.close();
    if (!config.is_object()) {
        // Read, but nothing in it can be looked up; a rewrite must not
        // replace it.
        return refuse("** Error: " + path + ": the configuration is " + config.type_name() + ", not an object");
    }
    parsed = true;

    // The keys the check looks at, whichever of them it reaches.
    const ConfigSource file(path, &known);
    for (const char* key : {"version", "user", "lang", "asr_server_ip", "asr_server_port", "patient_id"}) {
        file.Read(key);
    }
    if (config["version"].is_null()) {
        ReportVersionError(out, "** KOVA: ERROR - user_cfg NO VERSION INFO **");
        problem = path + ": \"version\": missing; must be \"" + kExpectedVersion + "\"";
        return 1;
    }
    if (ConfigValue<std::string>(config, file, "version") != kExpectedVersion) {
        ReportVersionError(out, "** KOVA: ERROR - user_cfg VERSION -> %s **");
        problem = path + ": \"version\": must be \"" + kExpectedVersion + "\", found " + config["version"].dump();
        return 1;
    }
    if (config["user"].is_null()) {
        out.Say(Stream::Out, "** Error: check user in " + path);
        problem = path + ": \"user\": missing";
        return 1;
    }
    // The user names the clinic and must match the vocabulary's: a string.
    (void)ConfigValue<std::string>(config, file, "user");
    if (config["lang"].is_null() || config["asr_server_ip"].is_null() ||
        config["asr_server_port"].is_null()) {
        out.Say(Stream::Out, "** Value Error: Check " + path);
        const char* missing = config["lang"].is_null()            ? "lang"
                              : config["asr_server_ip"].is_null() ? "asr_server_ip"
                                                                  : "asr_server_port";
        problem = path + ": \"" + missing + "\": missing";
        return 1;
    }
    const std::string patientId = ConfigValue<std::string>(config, file, "patient_id");
    engine.setPatientId(patientId.c_str());
    return 0;
}

EngineSettings ReadSettings(const Messages& out, const EngineFolder& folder, Json& config, Json& vocabulary,
                            ConfigKeys& known) {
    EngineSettings s;
    const ConfigSource file(folder.Config(), &known);
    // Checked before it is converted: milliseconds of the longest wait
    // still fit the limit's int.
    const double waitSec = ConfigNumber(config, file, "asr_wait_time_sec", kShortestWaitSec, kLongestWaitSec,
                                        "seconds");
    s.waitLimitMs = static_cast<int>(waitSec * 1000.0);
    // Beyond a second the next utterance is seldom the same phrase.
    const std::optional<double> joinMs =
        OptionalConfigNumber(config, file, "asr_join_window_msec", 0, kLongestJoinWindowMs, "milliseconds");
    s.joinWindowBuffers = static_cast<int32_t>(joinMs.value_or(0.0) / kMsPerBuffer);

    out.Say(Stream::Out, "KOVA: Setting user: " + config["user"].dump());

    file.Read("asr_config_fn");
    const Json& vocabularyFile = config["asr_config_fn"];
    if (!vocabularyFile.is_null()) {
        const std::string vocabularyPath = ConfigValue<std::string>(config, file, "asr_config_fn");
        std::string problem;
        LoadVocabularyFile(out, folder.Resolve(vocabularyPath), config, vocabulary, problem);
        // Every parse would fail on a vocabulary that is not there.
        if (!problem.empty()) {
            RefuseConfigValue(file.name, "asr_config_fn", "the vocabulary " + vocabularyPath + " " + problem);
        }
        s.parser = vocabularyPath.find(kClinicMarker) != std::string::npos ? ParserKind::Clinic : ParserKind::Default;
    } else {
        s.parser = Setting<ParserKind>::Failed(Setting<std::string>::From(vocabularyFile).Error());
    }

    s.modelPath = folder.Resolve(ConfigValue<std::string>(config, file, "vad_mdl_fn"));
    s.segmentation = ReadSegmentationSettings(config, file);
    char line[kMessageBytes];
    std::snprintf(line, sizeof line, "KOVA: set vad_energy_th %.1f \n", s.segmentation.energyThreshold);
    out.Write(Stream::Out, line);
    return s;
}

int LoadVocabulary(const Messages& out, const std::string& path, const Json& config, Json& vocabulary) {
    std::string problem;
    return LoadVocabularyFile(out, path, config, vocabulary, problem);
}

}  // namespace kova
