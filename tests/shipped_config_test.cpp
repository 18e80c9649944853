// The configuration and vocabularies shipped in cfg/ load and pass the
// vocabulary check, so a newcomer starts from files that work; the
// segmentation document's table of rules gives the shipped values.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

// The keys docs/segmentation.md lists under "Keys not shipped", one "- `KEY`"
// line each.
std::vector<std::string> KeysNotShipped() {
    std::ifstream doc(std::string(KOVA_SOURCE_DIR) + "/docs/segmentation.md");
    EXPECT_TRUE(doc) << "docs/segmentation.md is missing";
    std::vector<std::string> keys;
    bool inList = false;
    const std::regex item("^- `(vad_[a-z_]+)`");
    for (std::string line; std::getline(doc, line);) {
        if (line.rfind("## ", 0) == 0) inList = line == "## Keys not shipped";
        std::smatch m;
        if (inList && std::regex_search(line, m, item)) keys.push_back(m[1]);
    }
    return keys;
}

// Every segmentation key of the table that has an effect is shipped (a rule
// ships only when turning it off costs), with its kind, unless the
// segmentation document lists it as not shipped; every segmentation key
// shipped is one of the table, and none of those listed.
TEST(ShippedConfiguration, ConfigurationSetsEverySegmentationKey) {
    const Json config = Load("kova_config.json");
    const std::vector<std::string> notShipped = KeysNotShipped();
    for (const std::string& key : notShipped) {
        const SegmentationKey* row = FindSegmentationKey(key);
        EXPECT_TRUE(row && !row->retired) << key << " is listed as not shipped but is no segmentation key in effect";
        EXPECT_FALSE(config.contains(key)) << key << " is listed as not shipped, and is";
    }
    for (const SegmentationKey& row : SegmentationKeys()) {
        if (row.retired) continue;
        if (std::find(notShipped.begin(), notShipped.end(), row.name) != notShipped.end()) continue;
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

// The cells of a Markdown table row ("| a | b |"), trimmed.
std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::istringstream in(row.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

// docs/segmentation.md's table of rules: a row names its keys in its second
// cell and gives their shipped values, in the same order and separated by
// commas, in its fourth. Every segmentation key of the shipped
// configuration is in it with the value shipped, so a value chosen again
// is changed in both or the test says which key.
TEST(ShippedConfiguration, TheSegmentationDocumentGivesEveryShippedValue) {
    std::ifstream doc(std::string(KOVA_SOURCE_DIR) + "/docs/segmentation.md");
    ASSERT_TRUE(doc) << "docs/segmentation.md is missing";
    std::map<std::string, std::string> documented;  // key: the value its row gives
    const std::regex keyPattern("`(vad_[a-z_]+)`");
    for (std::string line; std::getline(doc, line);) {
        if (line.rfind("| ", 0) != 0) continue;
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() < 4) continue;
        std::vector<std::string> keys;
        for (std::sregex_iterator it(cells[1].begin(), cells[1].end(), keyPattern), end; it != end; ++it) {
            keys.push_back((*it)[1]);
        }
        if (keys.empty()) continue;
        std::vector<std::string> values;
        std::istringstream in(cells[3]);
        for (std::string value; std::getline(in, value, ',');) values.push_back(Cells("|" + value + "|").at(0));
        ASSERT_EQ(keys.size(), values.size()) << "a row of the table gives " << keys.size() << " keys and "
                                              << values.size() << " shipped values: " << line;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_TRUE(documented.emplace(keys[i], values[i]).second) << keys[i] << " has two rows";
        }
    }
    const Json config = Load("kova_config.json");
    int keys = 0;
    for (auto it = config.begin(); it != config.end(); ++it) {
        if (it.key().rfind("vad_", 0) != 0 || it.key() == "vad_mdl_fn") continue;
        ++keys;
        const auto row = documented.find(it.key());
        if (row == documented.end()) {
            ADD_FAILURE() << it.key() << " is shipped but not in docs/segmentation.md's table of rules";
            continue;
        }
        if (it.value().is_boolean()) {
            EXPECT_EQ(row->second, it.value().get<bool>() ? "true" : "false") << it.key();
        } else {
            EXPECT_DOUBLE_EQ(std::stod(row->second), it.value().get<double>())
                << it.key() << ": the document gives " << row->second << ", cfg/kova_config.json " << it.value();
        }
        documented.erase(row);
    }
    EXPECT_GT(keys, 0);
    for (const auto& [key, value] : documented) {
        ADD_FAILURE() << key << " is in docs/segmentation.md's table but not in cfg/kova_config.json";
    }
}

}  // namespace
}  // namespace kova
