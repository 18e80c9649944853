// Any bytes as the configuration file and as the vocabulary: loading gives
// a result and the documented messages; the only exceptions are the JSON
// library's type errors that construction lets through to the host.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/config_loader.h"
#include "engine/documents.h"
#include "kova/kova_api.h"

namespace {

// Stands in for the engine: LoadConfig hands it the patient id.
class Host : public KovaCliInt {
public:
    int start() override { return 0; }
    int stop() override { return 0; }
    const char* getHyp() override { return ""; }
    const char* getCmd() override { return ""; }
    int setLang(const char*) override { return 0; }
    const char* getLang() override { return ""; }
    void setPatientId(const char* id) override { patient = id; }
    const char* getPatientId() override { return patient.c_str(); }
    const char* readPatientId() override { return patient.c_str(); }
    int checkServer() override { return 1; }
    std::string patient;
};

void Write(const char* path, const uint8_t* data, std::size_t size) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("kova-fuzz-config-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "cfg");
        std::filesystem::current_path(dir);
        static std::ostringstream sink;
        std::cout.rdbuf(sink.rdbuf());
        std::clog.rdbuf(sink.rdbuf());
        std::cerr.rdbuf(sink.rdbuf());
        return true;
    }();
    (void)ready;
    static const kova::Messages log([] { return int64_t{0}; }, "fuzz-log");

    Write(kova::kConfigPath, data, size);
    kova::Json config;
    kova::Json vocabulary;
    Host host;
    bool parsed = false;
    kova::ConfigKeys known;
    try {
        std::string problem;
        if (kova::LoadConfig(log, kova::kConfigPath, config, host, parsed, known, problem) == 0) {
            // Whatever file the input names, the vocabulary read is ours
            // (a fuzzer must not wander off to /dev/zero).
            if (config["asr_config_fn"].is_string()) config["asr_config_fn"] = "cfg/vocab.json";
            (void)kova::ReadHostSettings(config, kova::ConfigSource(kova::kConfigPath, &known));
            (void)kova::ReadSettings(log, kova::EngineFolder(), config, vocabulary, known);
            (void)kova::ReadAsrSettings(config, kova::ConfigSource(kova::kConfigPath, &known));
            (void)kova::UnknownKeyLines(config, known, kova::kConfigPath);
        }
    } catch (const kova::ConfigValueError&) {
    } catch (const nlohmann::json::type_error&) {  // a file that is not an object
    }
    Write("cfg/vocab.json", data, size);
    config = kova::Json{{"user", "u"}, {"lang", "en"}};
    vocabulary = nullptr;
    try {
        kova::LoadVocabulary(log, "cfg/vocab.json", config, vocabulary);
    } catch (const nlohmann::json::type_error&) {
        if (vocabulary.is_object() || vocabulary.is_null()) std::abort();  // only a non-object may raise
    }
    return 0;
}
