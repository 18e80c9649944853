// Checking a vocabulary when it is loaded: every problem a parse would trip
// over is named, with the file, the section and the member.
#include "command/vocabulary.h"

#include <gtest/gtest.h>

#include "engine/config_loader.h"
#include "support/config_fixture.h"
#include "support/parse_fixture.h"

namespace kova {
namespace {

using test::LoadJson;

// The next test relies on this result: it breaks vocab_en.json in one place per row and expects
// exactly one problem, so the unbroken file must give none.
TEST(Vocabulary, TheTestVocabulariesAreClean) {
    EXPECT_EQ(CheckVocabulary(LoadJson("vocab_en.json"), "en"), std::vector<std::string>{});
    EXPECT_EQ(CheckVocabulary(LoadJson("tessaro_vocab_ko.json"), "ko"), std::vector<std::string>{});
}

TEST(Vocabulary, EachProblemIsNamed) {
    // Each row makes one change and gives the text that must appear for it. The lambdas capture
    // nothing, which lets them convert to plain function pointers. In "SysCmd short", erasing one
    // of five entries leaves 4 against the 5 of "VoiceCmd".
    const struct {
        const char* name;
        void (*breakIt)(Json&);
        const char* expected;
    } rows[] = {
        {"SysCall missing", [](Json& v) { v.erase("SysCall"); }, "\"SysCall\" must be a string, but is missing"},
        {"SysCmd string", [](Json& v) { v["SysCmd"] = "Open"; }, "\"SysCmd\" must be an array of strings, but is string"},
        {"SysAdv entry", [](Json& v) { v["SysAdv"][1] = 2; }, "\"SysAdv\" must be an array of strings, but is an array whose entry 1 is number"},
        {"VoiceCall missing", [](Json& v) { v["en"].erase("VoiceCall"); },
         "section \"en\": \"VoiceCall\" must be a string, but is missing"},
        {"VoiceObj object", [](Json& v) { v["en"]["VoiceObj"] = Json::object(); },
         "section \"en\": \"VoiceObj\" must be an array of strings, but is object"},
        {"empty delimiter", [](Json& v) { v["en"]["VoiceDelim"] = ""; }, "section \"en\": \"VoiceDelim\" is empty"},
        {"SysCmd short", [](Json& v) { v["SysCmd"].erase(3); },
         "section \"en\": \"VoiceCmd\" has 5 entries but \"SysCmd\" only 4 (1 short)"},
        {"SysAdv short", [](Json& v) { v["SysAdv"] = Json::array(); },
         "section \"en\": \"VoiceAdv\" has 2 entries but \"SysAdv\" only 0 (2 short)"},
        {"no section", [](Json& v) { v.erase("en"); }, "no language section \"en\" for the configured \"lang\""},
    };
    for (const auto& row : rows) {
        // Loaded afresh for each row, so one row's damage does not carry over into the next.
        Json v = LoadJson("vocab_en.json");
        row.breakIt(v);
        const std::vector<std::string> problems = CheckVocabulary(v, "en");
        // Exactly one problem means that a missing or mistyped member is not reported a second
        // time by the length comparison. ASSERT is needed because problems[0] is read next, and it
        // ends the test at the first row that fails.
        ASSERT_EQ(problems.size(), 1u) << row.name << ": " << ::testing::PrintToString(problems);
        EXPECT_NE(problems[0].find(row.expected), std::string::npos) << row.name << ": " << problems[0];
    }
}

TEST(Vocabulary, LoadingPrintsEachProblemWithTheFileAndKeepsTheDocument) {
    test::ScratchDir dir;
    Json v = LoadJson("vocab_en.json");
    // Two independent faults, a list shorter than "VoiceObj" and an empty delimiter, show that
    // checking goes on after the first problem.
    v["SysObj"] = Json::array({"Chart"});
    v["en"]["VoiceDelim"] = "";
    test::WriteFile("cfg/vocab.json", v.dump());
    const Json config = {{"user", "clinic-a"}, {"lang", "en"}};
    Json vocabulary;

    // Capturing must begin before the load and is ended by GetCapturedStdout, which also restores
    // normal output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadVocabulary(Messages(), "cfg/vocab.json", config, vocabulary), 0) << "problems do not change the result";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("** Error: cfg/vocab.json: section \"en\": \"VoiceDelim\" is empty"), std::string::npos)
        << out;
    EXPECT_NE(out.find("** Error: cfg/vocab.json: section \"en\": \"VoiceObj\" has 2 entries but \"SysObj\" only 1"),
              std::string::npos)
        << out;
    // The loaded document equals the broken one: the empty delimiter and the short list are
    // reported, not repaired.
    EXPECT_EQ(vocabulary, v);
}

}  // namespace
}  // namespace kova
