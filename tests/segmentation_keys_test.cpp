// The segmentation key table against the reader, the shipped configuration
// and the documents: every key is read into its own value, refused outside
// its range or without what it builds on with its own name, turned off by
// its rule without leaving a key that would be refused, and documented with
// its range. A retired key still loads, checked as before, and is said once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/segmentation_keys.h"
#include "audio/segmentation_settings.h"
#include "common/config_keys.h"
#include "common/config_values.h"

namespace kova {
namespace {

constexpr const char* kFile = "cfg/test.json";

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path << " is missing";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The segmentation keys of the shipped configuration.
Json Shipped() {
    const Json file = Json::parse(ReadText(std::string(KOVA_SOURCE_DIR) + "/cfg/kova_config.json"));
    Json keys = Json::object();
    for (const auto& [key, value] : file.items()) {
        if (key.rfind("vad_", 0) == 0 && key != "vad_mdl_fn") keys[key] = value;
    }
    return keys;
}

// The shipped configuration with every key it does not ship as well, at the
// lowest of its range: every rule on, so each key's own effect shows.
Json EveryKey() {
    Json config = Shipped();
    for (const SegmentationKey& row : SegmentationKeys()) {
        if (row.retired || config.contains(row.name)) continue;
        config[row.name] = row.kind == KeyKind::YesNo ? Json(true) : Json(row.low);
    }
    return config;
}

// The shipped configuration's required keys alone: the score-and-rise rule.
Json BaseRule() {
    const Json shipped = Shipped();
    Json config = Json::object();
    for (const SegmentationKey& row : SegmentationKeys()) {
        if (row.required) config[row.name] = shipped[row.name];
    }
    return config;
}

// What the table's reader refuses config with; empty when it takes it.
std::string Refusal(Json config, const SegmentationTable& table = SegmentationKeys()) {
    try {
        (void)ReadSegmentationValues(config, kFile, table);
    } catch (const ConfigValueError& e) {
        return e.what();
    }
    return "";
}

template <typename T>
std::string Text(const std::optional<T>& v) {
    return v ? std::to_string(*v) : "off";
}

// Every value of the settings as text, in the order of the table's rows
// (SegKey): a key read into another row's field, or into none, shows as the
// wrong field changing.
std::vector<std::string> Fields(const SegmentationSettings& s) {
    const auto& floor = s.floor;
    const auto start = floor ? floor->start : std::nullopt;
    const auto end = floor ? floor->end : std::nullopt;
    const auto& speech = s.speech;
    const auto& level = speech.modelLevel;
    const auto& back = speech.speakerReturn;
    const auto of = [](bool on, auto value) { return on ? std::to_string(value) : std::string("off"); };
    return {
        std::to_string(s.energyThreshold),
        std::to_string(s.minSilenceMs),
        std::to_string(s.minSpeechMs),
        of(floor.has_value(), floor ? floor->windowBuffers : 0),
        of(start.has_value(), start ? start->rise : 0.0f),
        start ? Text(start->minPeakRise) : "off",
        of(end.has_value(), end ? end->margin : 0.0f),
        end ? Text(end->silenceBuffers) : "off",
        end ? Text(end->quietBuffers) : "off",
        end ? Text(end->audibleRise) : "off",
        end ? Text(end->floorCap) : "off",
        end ? Text(end->restartRise) : "off",
        end ? Text(end->roomWindowBuffers) : "off",
        std::to_string(speech.fromOnset),
        Text(speech.riseWindowBuffers),
        Text(speech.maxToneShare),
        Text(speech.maxToneGlideHz),
        Text(speech.leadInBuffers),
        of(level.has_value(), level ? level->targetEnergy : 0.0f),
        of(level.has_value(), level ? level->maxGain : 0.0f),
        of(back.has_value(), back ? back->valleyBuffers : 0),
        of(back.has_value(), back ? back->depth : 0.0f),
        of(back.has_value(), back ? back->rise : 0.0f),
        end && end->hold ? std::to_string(end->hold->holdBuffers) : "off",
        end && end->hold ? std::to_string(end->hold->speechMs) : "off",
    };
}

std::vector<std::string> FieldsOf(Json config) { return Fields(ReadSegmentationSettings(config, kFile)); }

// Adds row's shipped value and, at any depth, what it builds on, but never
// the key except.
void AddWithNeeds(Json& config, const Json& shipped, const SegmentationKey& row, const std::string& except) {
    if (config.contains(row.name)) return;
    config[row.name] = shipped[row.name];
    for (const char* need : row.needs) {
        if (!need || except == need) continue;
        AddWithNeeds(config, shipped, *FindSegmentationKey(need), except);
    }
}

TEST(SegmentationKeys, TheTableHoldsTogether) {
    std::set<std::string> names, options;
    for (const SegmentationKey& row : SegmentationKeys()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second) << "named twice";
        EXPECT_TRUE(options.insert(row.option).second) << "its option is another key's";
        EXPECT_EQ(std::string(row.name).rfind("vad_", 0), 0u);
        EXPECT_EQ(std::string(row.option).rfind("--", 0), 0u);
        EXPECT_STREQ(KeyRow(row.id).name, row.name) << "the reader would find another key's value by its row";
        if (row.kind == KeyKind::Number) {
            EXPECT_STRNE(row.unit, "") << "an error line names the unit";
            EXPECT_LE(row.low, row.high);
        }
        // The required keys make the rule every other builds on.
        EXPECT_EQ(row.required, *row.rule == '\0') << "a key is either required or belongs to a rule";
        EXPECT_FALSE(row.required && row.retired) << "a required key cannot stop having an effect";
        for (const char* need : row.needs) {
            if (!need) continue;
            const SegmentationKey* needed = FindSegmentationKey(need);
            ASSERT_NE(needed, nullptr) << need << " is no key of the table";
            EXPECT_FALSE(needed->retired && !row.retired) << "needs " << need << ", which has no effect any more";
            EXPECT_FALSE(needed->required) << "a required key is always there";
        }
    }
}

TEST(SegmentationKeys, EveryKeyIsReadAndNoted) {
    ConfigKeys known;
    Json config = BaseRule();
    (void)ReadSegmentationSettings(config, ConfigSource(kFile, &known));
    for (const SegmentationKey& row : SegmentationKeys()) EXPECT_TRUE(known.Knows(row.name)) << row.name;
    EXPECT_TRUE(known.Retired().empty());
    // Nothing but the keys looked up became members.
    EXPECT_EQ(config, BaseRule());
}

// Each key, set to another value in its range on the shipped
// configuration (with the keys it does not ship), moves its own field of
// the settings and no other.
TEST(SegmentationKeys, EachKeyMovesItsOwnValue) {
    const Json shipped = EveryKey();
    const std::vector<std::string> as = FieldsOf(shipped);
    ASSERT_EQ(as.size(), SegmentationKeys().size());
    for (const SegmentationKey& row : SegmentationKeys()) {
        if (row.retired) continue;
        SCOPED_TRACE(row.name);
        Json config = shipped;
        if (row.kind == KeyKind::YesNo) {
            config[row.name] = !config[row.name].get<bool>();
        } else {
            config[row.name] = config[row.name].get<double>() == row.low ? row.high : row.low;
        }
        const std::vector<std::string> now = FieldsOf(config);
        ASSERT_EQ(now.size(), as.size());
        std::vector<std::size_t> changed;
        for (std::size_t f = 0; f < as.size(); ++f) {
            if (now[f] != as[f]) changed.push_back(f);
        }
        ASSERT_EQ(changed.size(), 1u) << "a key sets exactly one value";
        EXPECT_EQ(changed[0], static_cast<std::size_t>(row.id)) << "it set another key's value";
    }
}

// Each number a hair outside either end of its range, of the wrong type or
// null, on the shipped configuration: one line naming the file and the key.
TEST(SegmentationKeys, AValueOutsideItsRangeIsRefusedWithItsKey) {
    const Json shipped = Shipped();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const SegmentationKey& row : SegmentationKeys()) {
        const std::string head = std::string(kFile) + ": \"" + row.name + "\": ";
        struct Case {
            const char* what;
            Json value;
            std::string expected;  // the whole line; empty: taken
        };
        std::vector<Case> cases;
        if (row.kind == KeyKind::Number) {
            const std::string range = head + "must be " + RangeText(row);
            cases = {
                {"below", std::nextafter(row.low, -kInf), range},
                {"the lowest", row.low, ""},
                {"the highest", row.high, ""},
                {"above", std::nextafter(row.high, kInf), range},
                {"huge", 1e300, range},
                {"text", "5", head + "[json.exception.type_error.302] type must be number, but is string"},
                {"null", nullptr, head + "[json.exception.type_error.302] type must be number, but is null"},
            };
        } else {
            cases = {
                {"false", false, ""},
                {"a number", 1, head + "[json.exception.type_error.302] type must be boolean, but is number"},
                {"null", nullptr, head + "[json.exception.type_error.302] type must be boolean, but is null"},
            };
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row.name) + ", " + c.what + ": " + c.value.dump());
            Json config = shipped;
            config[row.name] = c.value;
            EXPECT_EQ(Refusal(config), c.expected);
        }
        if (row.required) {
            Json config = shipped;
            config.erase(row.name);
            EXPECT_EQ(Refusal(config), head + "[json.exception.type_error.302] type must be number, but is null")
                << row.name << " absent";
        }
    }
}

// Each key given with everything it builds on but one: refused, naming both.
TEST(SegmentationKeys, AKeyWithoutOneItBuildsOnIsRefusedNamingBoth) {
    const Json shipped = EveryKey();
    int cases = 0;
    for (const SegmentationKey& row : SegmentationKeys()) {
        for (const char* need : row.needs) {
            if (!need) continue;
            SCOPED_TRACE(std::string(row.name) + " without " + need);
            Json config = BaseRule();
            AddWithNeeds(config, shipped, row, need);
            EXPECT_EQ(Refusal(config),
                      std::string(kFile) + ": \"" + row.name + "\": needs \"" + need + "\", which is not set");
            AddWithNeeds(config, shipped, *FindSegmentationKey(need), "");
            EXPECT_EQ(Refusal(config), "") << "with it";
            ++cases;
        }
    }
    EXPECT_GT(cases, 0);
}

// The leave-one-out and the streams turn a rule off by removing its keys:
// what is left must read, without the rule, and every rule's keys go.
TEST(SegmentationKeys, TurningARuleOffRemovesItAndLeavesAConfigurationThatReads) {
    const Json shipped = EveryKey();
    const std::vector<std::string> as = FieldsOf(shipped);
    const std::vector<std::string> rules = SegmentationRules();
    for (const SegmentationKey& row : SegmentationKeys()) {
        if (row.required) continue;
        SCOPED_TRACE(row.name);
        const std::vector<std::string> keys = RuleKeys(row.rule);
        EXPECT_NE(std::find(rules.begin(), rules.end(), row.rule), rules.end());
        EXPECT_NE(std::find(keys.begin(), keys.end(), row.name), keys.end()) << "its rule off keeps it";
    }
    for (const std::string& rule : rules) {
        SCOPED_TRACE(rule);
        Json config = shipped;
        for (const std::string& key : RuleKeys(rule)) {
            EXPECT_FALSE(FindSegmentationKey(key)->required) << key;
            config.erase(key);
        }
        EXPECT_EQ(Refusal(config), "");
        EXPECT_NE(FieldsOf(config), as) << "turning the rule off changed nothing";
    }
}

// docs/configuration.md has one row per key with its type and range, and no
// row for a key the table does not have; docs/segmentation.md names every
// key beside its rule.
TEST(SegmentationKeys, EveryKeyIsDocumentedWithItsRange) {
    const std::string configuration = ReadText(std::string(KOVA_SOURCE_DIR) + "/docs/configuration.md");
    const std::string segmentation = ReadText(std::string(KOVA_SOURCE_DIR) + "/docs/segmentation.md");
    for (const SegmentationKey& row : SegmentationKeys()) {
        SCOPED_TRACE(row.name);
        std::string type = "boolean";
        if (row.kind == KeyKind::Number) {
            char range[96];
            std::snprintf(range, sizeof range, "number, %.10g\u2013%.10g", row.low, row.high);
            type = range;
        }
        const std::string line = std::string("| `") + row.name + "` | " + type + " |";
        EXPECT_NE(configuration.find("\n" + line), std::string::npos) << "docs/configuration.md lacks: " << line;
        EXPECT_NE(segmentation.find(std::string("`") + row.name + "`"), std::string::npos)
            << "docs/segmentation.md does not name it";
    }
    std::istringstream lines(configuration);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| `vad_", 0) != 0) continue;
        const std::string key = line.substr(3, line.find('`', 3) - 3);
        EXPECT_NE(FindSegmentationKey(key), nullptr) << "docs/configuration.md documents " << key;
    }
}

// A retired row, in a table of the shipped rows and one made for the test
// (and in one where a shipped row is marked retired): the value is checked
// as before, changes nothing, and the ledger says so once, whatever else the
// document lacks.
TEST(SegmentationKeys, ARetiredKeyStillLoadsAndIsSaidOnce) {
    SegmentationTable withOld = SegmentationKeys();
    withOld.push_back({SegKey::Count, "vad_old_pause_msec", "--old-pause", KeyKind::Number, "milliseconds", 50, 5000,
                       false, "old_pause", {"vad_floor_window_msec"}, true});
    SegmentationTable glideRetired = SegmentationKeys();
    for (SegmentationKey& row : glideRetired) row.retired = row.retired || row.id == SegKey::ToneGlide;
    const std::string said = "KOVA: cfg/test.json: \"%s\" has no effect any more; it is accepted, and changes nothing";
    const auto line = [&said](const char* key) {
        std::string text = said;
        return text.replace(text.find("%s"), 2, key);
    };

    struct Case {
        const char* name;
        const SegmentationTable* table;
        const char* key;
        std::optional<Json> value;  // nullopt: absent
        bool withShipped;           // else the base rule's keys alone
        std::string refusal;        // empty: taken
        bool said;
    };
    const Case cases[] = {
        {"absent", &withOld, "vad_old_pause_msec", std::nullopt, true, "", false},
        {"in range", &withOld, "vad_old_pause_msec", 300, true, "", true},
        {"without what it built on", &withOld, "vad_old_pause_msec", 300, false, "", true},
        {"below its range", &withOld, "vad_old_pause_msec", 40, true,
         "cfg/test.json: \"vad_old_pause_msec\": must be milliseconds from 50 to 5000", false},
        {"text", &withOld, "vad_old_pause_msec", "300", true,
         "cfg/test.json: \"vad_old_pause_msec\": [json.exception.type_error.302] type must be number, but is string",
         false},
        {"a shipped key retired", &glideRetired, "vad_max_tone_glide_hz", 5, true, "", true},
        {"a shipped key retired, out of range", &glideRetired, "vad_max_tone_glide_hz", 60, true,
         "cfg/test.json: \"vad_max_tone_glide_hz\": must be hertz from 0.1 to 50", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json config = c.withShipped ? Shipped() : BaseRule();
        config.erase(c.key);
        if (c.value) config[c.key] = *c.value;
        ConfigKeys known;
        std::string refusal;
        SegmentationValues values;
        try {
            // Read twice, as a tool and the engine may: still one line.
            values = ReadSegmentationValues(config, ConfigSource(kFile, &known), *c.table);
            values = ReadSegmentationValues(config, ConfigSource(kFile, &known), *c.table);
        } catch (const ConfigValueError& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, c.refusal);
        const std::vector<std::string> lines = RetiredKeyLines(known, kFile);
        EXPECT_EQ(lines, c.said ? std::vector<std::string>{line(c.key)} : std::vector<std::string>{});
        EXPECT_TRUE(known.Knows(c.key));
        if (refusal.empty()) {
            EXPECT_TRUE(UnknownKeyLines(config, known, kFile).empty()) << UnknownKeyLines(config, known, kFile)[0];
            const auto row = FindSegmentationKey(c.key, *c.table) - c.table->data();
            ASSERT_EQ(values.size(), c.table->size());
            EXPECT_FALSE(values[static_cast<std::size_t>(row)].has_value()) << "a retired key has no value";
        }
    }
    // A retired row is no rule to turn off.
    for (const SegmentationTable* table : {&withOld, &glideRetired}) {
        const std::vector<std::string> rules = SegmentationRules(*table);
        EXPECT_EQ(std::find(rules.begin(), rules.end(), "old_pause"), rules.end());
        EXPECT_EQ(std::find(rules.begin(), rules.end(), "tone_glide") != rules.end(), table == &withOld);
    }
}

}  // namespace
}  // namespace kova
