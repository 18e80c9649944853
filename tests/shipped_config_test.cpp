// The configuration and vocabularies shipped in cfg/ load and pass the
// vocabulary check, so a newcomer starts from files that work.
#include <gtest/gtest.h>

#include <fstream>

#include "audio/segmentation_keys.h"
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
    for (const char* key : {"asr_wait_time_sec", "asr_timeout_sec"}) {
        EXPECT_TRUE(config[key].is_number()) << key;
    }
    EXPECT_EQ(config["version"], "3.0");
}

// Every segmentation key of the table that has an effect is shipped (a rule
// ships only when turning it off costs), with its kind, and every
// segmentation key shipped is one of the table.
TEST(ShippedConfiguration, ConfigurationSetsEverySegmentationKey) {
    const Json config = Load("kova_config.json");
    for (const SegmentationKey& row : SegmentationKeys()) {
        if (row.retired) continue;
        ASSERT_TRUE(config.contains(row.name)) << row.name;
        EXPECT_EQ(config[row.name].is_boolean(), row.kind == KeyKind::YesNo) << row.name;
        EXPECT_EQ(config[row.name].is_number(), row.kind == KeyKind::Number) << row.name;
    }
    for (const auto& [key, value] : config.items()) {
        if (key.rfind("vad_", 0) != 0 || key == "vad_mdl_fn") continue;
        const SegmentationKey* row = FindSegmentationKey(key);
        EXPECT_TRUE(row && !row->retired) << key << " is shipped but is no segmentation key in effect";
    }
}

}  // namespace
}  // namespace kova
