// Results too long for the host's buffers are cut so the host still reads
// valid UTF-8 and valid JSON.
#include "engine/publication.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace kova {
namespace {

TEST(Publication, TextIsCutAtACharacterBoundary) {
    const std::string korean = "환자";  // two characters of three bytes
    EXPECT_EQ(FitUtf8(korean, 6), korean);
    EXPECT_EQ(FitUtf8(korean, 5), "환");
    EXPECT_EQ(FitUtf8(korean, 3), "환");
    EXPECT_EQ(FitUtf8(korean, 2), "");
    EXPECT_EQ(FitUtf8("abc", 2), "ab");

    char buffer[8];
    CopyToBuffer(buffer, sizeof buffer, "ab" + korean);
    EXPECT_STREQ(buffer, "ab환");
}

TEST(Publication, ACommandStringStaysValidJson) {
    const std::string dictated(3000, 'x');
    const std::string command = Json{{"cmd_1", "Dictation"}, {"text", "환" + dictated}}.dump();
    const std::string fitted = FitCommand(command, 1999);
    EXPECT_LE(fitted.size(), 1999u);
    const Json parsed = Json::parse(fitted);  // valid JSON, valid UTF-8
    EXPECT_EQ(parsed["cmd_1"], "Dictation") << "only the longest value is shortened";
    EXPECT_EQ(parsed["text"].get<std::string>().rfind("환x", 0), 0u);

    Json many = Json::object();
    for (int i = 1; i <= 300; ++i) many["num_" + std::to_string(i)] = std::to_string(i);
    const std::string fittedMany = FitCommand(many.dump(), 1999);
    EXPECT_LE(fittedMany.size(), 1999u);
    EXPECT_TRUE(Json::parse(fittedMany).is_object());

    EXPECT_EQ(FitCommand("null", 1999), "null");
}

}  // namespace
}  // namespace kova
