// The configuration and vocabularies shipped in cfg/ load and pass the
// vocabulary check, so a newcomer starts from files that work.
#include <gtest/gtest.h>

#include <fstream>

#include "command/vocabulary.h"
#include "common/json.h"

namespace kova {
namespace {

Json Load(const std::string& name) {
    std::ifstream in(std::string(KOVA_SOURCE_DIR) + "/cfg/" + name);
    EXPECT_TRUE(in) << "cfg/" << name << " is missing";
    return Json::parse(in);
}

TEST(ShippedConfiguration, VocabulariesPassTheCheckForEachLanguage) {
    const std::pair<const char*, std::vector<const char*>> rows[] = {
        {"kova_vocab.json", {"en"}},
        {"tessaro_clinic_vocab.json", {"ko", "en"}},
    };
    const Json config = Load("kova_config.json");
    for (const auto& [file, languages] : rows) {
        const Json vocabulary = Load(file);
        EXPECT_EQ(vocabulary["user"], config["user"]) << file;
        for (const char* lang : languages) {
            EXPECT_EQ(CheckVocabulary(vocabulary, lang), std::vector<std::string>{}) << file << " " << lang;
        }
    }
    EXPECT_NE(std::string("tessaro_clinic_vocab.json").find("tessaro"), std::string::npos)
        << "the clinic vocabulary's name selects the clinic parser";
    EXPECT_EQ(Load("tessaro_clinic_vocab.json")["SysObj"][0], "Patient");
}

TEST(ShippedConfiguration, ConfigurationHasEveryKeyWithItsType) {
    const Json config = Load("kova_config.json");
    for (const char* key : {"version", "user", "lang", "asr_server_ip", "asr_server_port", "patient_id",
                            "asr_config_fn", "vad_mdl_fn"}) {
        EXPECT_TRUE(config[key].is_string()) << key;
    }
    for (const char* key : {"asr_wait_time_sec", "asr_timeout_sec", "vad_energy_th", "vad_min_silence_duration_msec",
                            "vad_min_speech_duration_msec"}) {
        EXPECT_TRUE(config[key].is_number()) << key;
    }
    EXPECT_EQ(config["version"], "3.0");
}

}  // namespace
}  // namespace kova
