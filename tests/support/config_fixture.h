#pragma once
// A complete, valid engine configuration that tests change one key at a time.
#include <nlohmann/json.hpp>

#include "support/scratch_dir.h"

namespace kova::test {

inline nlohmann::ordered_json ValidConfig() {
    return nlohmann::ordered_json::parse(R"({
        "version": "3.0",
        "user": "clinic-a",
        "lang": "en",
        "asr_server_ip": "127.0.0.1",
        "asr_server_port": "8080",
        "patient_id": "P1",
        "asr_wait_time_sec": 5,
        "asr_config_fn": "cfg/vocab.json",
        "vad_mdl_fn": ")" KOVA_VAD_MODEL R"(",
        "vad_energy_th": 7.5,
        "vad_min_silence_duration_msec": 400,
        "vad_min_speech_duration_msec": 250
    })");
}

inline void WriteConfig(const nlohmann::ordered_json& config) {
    WriteFile("cfg/kova_config.json", config.dump(2));
}

// The English test vocabulary, owned by user, as cfg/vocab.json.
inline void WriteVocabulary(const nlohmann::ordered_json& user) {
    std::ifstream in(std::string(KOVA_TEST_DATA) + "/vocab_en.json");
    nlohmann::ordered_json vocabulary = nlohmann::ordered_json::parse(in);
    vocabulary["user"] = user;
    WriteFile("cfg/vocab.json", vocabulary.dump());
}

}  // namespace kova::test
