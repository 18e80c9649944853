// The segmentation core against the one it was restructured from: both
// stepped side by side over the fuzz target's stored inputs and over
// session-like random inputs under every configuration the comparison
// knows (the shipped one, each rule off, random values, the score-and-rise
// rule alone), every event, view and model call the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/segmenter_comparison.h"

namespace {

TEST(SegmenterCoreAgainstLegacy, TheStoredFuzzInputs) {
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KOVA_SEGMENTER_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kova::fuzz::FirstDifference(bytes.data(), bytes.size()), "") << entry.path();
        ++inputs;
    }
    ASSERT_GT(inputs, 0) << "no stored inputs in " << KOVA_SEGMENTER_CORPUS;
}

// Every configuration choice (the first byte's), several seeds each.
TEST(SegmenterCoreAgainstLegacy, SessionLikeInputs) {
    constexpr uint32_t kSeeds = 3;
    constexpr std::size_t kBuffers = 1500;
    for (int choice = 0; choice < kova::fuzz::ConfigurationChoices(); ++choice) {
        for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
            std::vector<uint8_t> input = kova::fuzz::SessionLikeInput(seed * 7919u + static_cast<uint32_t>(choice), kBuffers);
            input[0] = static_cast<uint8_t>((input[0] & 0x80) | choice);
            EXPECT_EQ(kova::fuzz::FirstDifference(input.data(), input.size()), "")
                << "configuration " << choice << ", seed " << seed;
        }
    }
}

}  // namespace
