// The engine's capture path (the WAV replay device, the capture ring, the
// speech segmenter with the real model, each finished utterance as the
// worker takes it) against the quality tool's cut of the same session: the
// same utterances, byte for byte, under the shipped configuration, on the
// first and the longest session of every list (most run past the 20 s
// ring, so utterances are copied across its wrap). The figures the tool
// gives are then the engine's. The quality tool's --engine-path mode runs
// every session of every list the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_path.h"
#include "segmentation_quality.h"
#include "segmenter_streams.h"
#include "session_list.h"
#include "support/sanitized.h"
#include "support/scratch_dir.h"

namespace kova {
namespace {

quality::Params Shipped() {
    const std::string path = std::string(KOVA_SOURCE_DIR) + "/cfg/kova_config.json";
    std::ifstream in(path);
    if (!in) ADD_FAILURE() << "cfg/kova_config.json is missing";
    return quality::ParamsFromConfig(Json::parse(in), path);
}

// The list's first session and its longest (by file size), once each.
std::vector<std::string> FirstAndLongest(const std::string& list) {
    const auto listed = quality::ReadSessionList(std::string(KOVA_ROOMS_DIR) + "/" + list + ".txt");
    if (listed.empty()) return {};
    std::string longest = listed.front().name;
    std::uintmax_t most = 0;
    for (const quality::ListedSession& s : listed) {
        const auto size = std::filesystem::file_size(std::string(KOVA_ROOMS_DIR) + "/" + s.name + ".wav");
        if (size > most) {
            most = size;
            longest = s.name;
        }
    }
    if (longest == listed.front().name) return {longest};
    return {listed.front().name, longest};
}

class EnginePath : public ::testing::TestWithParam<const char*> {};

TEST_P(EnginePath, CutsWhatTheQualityToolCuts) {
    // Twenty-odd sessions through the model twice, in the sanitizer builds'
    // budgeted time, for what the plain build shows as well: both paths are
    // deterministic. The sanitizers run the capture thread and the
    // segmenter in their own suites.
    if (KOVA_SANITIZED) GTEST_SKIP() << "the plain build compares the two paths";
    const std::vector<std::string> sessions = FirstAndLongest(GetParam());
    ASSERT_FALSE(sessions.empty()) << GetParam() << ".txt is missing or empty: the session scripts in tests/ write it";
    test::ScratchDir dir;
    const quality::Params shipped = Shipped();
    for (const std::string& name : sessions) {
        SCOPED_TRACE(name);
        const quality::PathComparison c = quality::CompareEnginePath(KOVA_VAD_MODEL, KOVA_ROOMS_DIR, name, shipped, "log");
        EXPECT_GT(c.tool, 0) << "the session has utterances to compare";
        EXPECT_EQ(c.engine, c.tool);
        EXPECT_EQ(c.identical, c.tool) << c.firstDifference;
        EXPECT_EQ(c.replaced, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryList, EnginePath, ::testing::ValuesIn(quality::kSessionLists),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace kova
