// The default parser with the English vocabulary of tests/data.
#include <gtest/gtest.h>

#include "support/parse_fixture.h"

namespace kova {
namespace {

using test::LoadJson;
using test::RunParser;

using test::Row;

// Drives ParseCommand through tables of spoken text and the JSON expected back, covering matching,
// numbers, dictation, vocabulary rules and failures. SetUp gives each test a freshly loaded
// vocabulary, so one test's edits cannot reach the next. A test that edits the vocabulary passes
// it to input.Use again before parsing. The last test also runs ParseClinicCommand, as both
// parsers have to fail alike.
class CommandParser : public ::testing::Test {
protected:
    void SetUp() override {
        vocabulary = LoadJson("vocab_en.json");
        input.Use(vocabulary, "en");
    }
    Json vocabulary;
    test::ParserInput input;
};

TEST_F(CommandParser, MatchesPhrasesIntoOrderedMembers) {
    // A period starts a new phrase, and numbering runs across phrases: "open. open" gives cmd_1
    // and cmd_2, while "open open" is one phrase and gives cmd_1 alone. Members stay in the order
    // they were found, so "chart. open" puts obj_1 before cmd_1, and cmd_10 follows cmd_9. The
    // call has no number and appears once even when spoken in two phrases.
    const Row rows[] = {
        {"Hello assistant, open the chart. Next 3!",
         R"({"call":"Call","cmd_1":"Open","obj_1":"Chart","cmd_2":"Next","num_1":"3"})"},
        {"", "null"},
        {"nothing to see", "null"},
        {"open chart", R"({"cmd_1":"Open","obj_1":"Chart"})"},
        {"open. open", R"({"cmd_1":"Open","cmd_2":"Open"})"},
        {"open open", R"({"cmd_1":"Open"})"},
        {"hello assistant up. hello assistant down", R"({"call":"Call","adv_1":"Up","adv_2":"Down"})"},
        {"chart. open", R"({"obj_1":"Chart","cmd_1":"Open"})"},
        {"open. open. open. open. open. open. open. open. open. open",
         R"({"cmd_1":"Open","cmd_2":"Open","cmd_3":"Open","cmd_4":"Open","cmd_5":"Open",)"
         R"("cmd_6":"Open","cmd_7":"Open","cmd_8":"Open","cmd_9":"Open","cmd_10":"Open"})"},
        {"get ready", R"({"cmd_1":"Prepare"})"},
        {"getready", R"({"cmd_1":"Prepare"})"},
    };
    test::ExpectCommands(ParseCommand, input, rows);
}

TEST_F(CommandParser, Numbers) {
    // Blanks and commas between digits are dropped, so "1 2" becomes 12 and "1,000" becomes 1000,
    // but a letter separates numbers: "12A34" gives 12 and 34. Leading zeros go, except that "0"
    // stays, and a minus sign is ignored.
    const Row rows[] = {
        {"1 2", R"({"num_1":"12"})"},
        {"007", R"({"num_1":"7"})"},
        {"0", R"({"num_1":"0"})"},
        {"12A34", R"({"num_1":"12","num_2":"34"})"},
        {"minus -5", R"({"num_1":"5"})"},
        {"1,000", R"({"num_1":"1000"})"},
        {"next 3. next 4", R"({"cmd_1":"Next","num_1":"3","cmd_2":"Next","num_2":"4"})"},
        // Beyond 32 bits: emitted exactly as spoken, never clamped.
        {"2147483648", R"({"num_1":"2147483648"})"},
        {"000099999999999999999999", R"({"num_1":"99999999999999999999"})"},
        {"3번 환자", R"({"num_1":"3"})"},
    };
    test::ExpectCommands(ParseCommand, input, rows);
}

TEST_F(CommandParser, DictationKeepsTheTextAsRecognised) {
    // The text is taken from the whole utterance, not just from its phrase, with the lead-in words
    // cut out: " a. next 2" keeps the second phrase, which is also parsed as Next 2. A second
    // dictation adds cmd_2 but no second text. The cut is case-sensitive while the command match
    // is not, so "enter the following note" is a dictation that keeps all its words.
    const Row rows[] = {
        {"Enter the following the tooth is sensitive.", R"({"cmd_1":"Dictation","text":" the tooth is sensitive."})"},
        {"Enter the following 50% off, Really! chart 2",
         R"({"cmd_1":"Dictation","text":" 50% off, Really! chart 2"})"},
        {"enter the following note", R"({"cmd_1":"Dictation","text":"enter the following note"})"},
        {"Le contenu est Enter the following x", R"({"cmd_1":"Dictation","text":"  x"})"},
        {"Enter the following a. next 2",
         R"({"cmd_1":"Dictation","text":" a. next 2","cmd_2":"Next","num_1":"2"})"},
        {"Enter the following a. Enter the following b",
         R"({"cmd_1":"Dictation","text":" a.  b","cmd_2":"Dictation"})"},
        {"Enter the following say \"hi\" \\ now\t\x01",
         R"({"cmd_1":"Dictation","text":" say \"hi\" \\ now\t\u0001"})"},
    };
    test::ExpectCommands(ParseCommand, input, rows);
}

TEST_F(CommandParser, VocabularyWritingRules) {
    vocabulary["en"]["VoiceCmd"][0] = "open";      // lower case: never matches
    vocabulary["en"]["VoiceObj"][0] = "X RAY";     // spaces do not count
    vocabulary["en"]["VoiceObj"][1] = "X1";        // object keeps its last byte
    vocabulary["en"]["VoiceAdv"][0] = "UP,";       // a comma never matches
    input.Use(vocabulary, "en");
    // "X15" matches the object entry "X1", yet the number is 15 and not 5: matching an object does
    // not use up its digits.
    const Row rows[] = {
        {"open", "null"},
        {"x ray", R"({"obj_1":"Chart"})"},
        {"xray", R"({"obj_1":"Chart"})"},
        {"X15", R"({"obj_1":"Patient","num_1":"15"})"},
        {"up, down", R"({"adv_1":"Down"})"},
    };
    test::ExpectCommands(ParseCommand, input, rows);
}

TEST_F(CommandParser, EmptyEntriesMatchEveryPhrase) {
    vocabulary["en"]["VoiceCall"] = "";
    vocabulary["en"]["VoiceAdv"][0] = "";
    input.Use(vocabulary, "en");
    // "next. 5" holds two phrases, so the adverb is counted twice, as adv_1 and adv_2, while the
    // call is still written once.
    const Row rows[] = {
        {"", R"({"call":"Call","adv_1":"Up"})"},
        {"next. 5", R"({"call":"Call","cmd_1":"Next","adv_1":"Up","adv_2":"Up","num_1":"5"})"},
    };
    test::ExpectCommands(ParseCommand, input, rows);
}

TEST_F(CommandParser, AcquisitionFixUpChangesOnlyTheReturnedString) {
    // The outcome depends on whether a second command follows. A lone AcquisitionReady is returned
    // as DataAcquisition but stays as it is before Prepare; DateAcquisition becomes
    // AcquisitionReady before Prepare and stays as it is alone.
    const struct {
        const char* system;
        const char* text;
        const char* printed;
        const char* returned;
    } rows[] = {
        {"AcquisitionReady", "open", R"({"cmd_1":"AcquisitionReady"})", R"({"cmd_1":"DataAcquisition"})"},
        {"AcquisitionReady", "open get ready", R"({"cmd_1":"AcquisitionReady","cmd_2":"Prepare"})",
         R"({"cmd_1":"AcquisitionReady","cmd_2":"Prepare"})"},
        {"DateAcquisition", "open get ready", R"({"cmd_1":"DateAcquisition","cmd_2":"Prepare"})",
         R"({"cmd_1":"AcquisitionReady","cmd_2":"Prepare"})"},
        {"DateAcquisition", "open", R"({"cmd_1":"DateAcquisition"})", R"({"cmd_1":"DateAcquisition"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.system) + " / " + row.text);
        // Spoken and system lists are paired by index, so entry 0 is what the spoken "open"
        // produces.
        vocabulary["SysCmd"][0] = row.system;
        input.Use(vocabulary, "en");
        const test::Parsed p = RunParser(ParseCommand, input, row.text);
        // The printed line carries the command before the fix-up, the returned string the one
        // after it.
        EXPECT_EQ(p.out, std::string("KOVA: cmd: ") + row.printed + "\n");
        EXPECT_EQ(p.command, row.returned);
    }
}

TEST_F(CommandParser, EmptyDelimiterKeepsTheUtteranceWhole) {
    vocabulary["en"]["VoiceDelim"] = "";
    input.Use(vocabulary, "en");
    // With no split at the period this is a single phrase, so the repeated word counts once.
    const Row rows[] = {{"open. open", R"({"cmd_1":"Open"})"}};
    test::ExpectCommands(ParseCommand, input, rows);
}

TEST_F(CommandParser, ALanguageChangeTakesEffectAtTheNextParse) {
    // Only the first spoken word differs between the two sections. The system names are shared by
    // all languages, which is why "ouvre" comes back as Open.
    vocabulary["fr"] = vocabulary["en"];
    vocabulary["fr"]["VoiceCmd"][0] = "OUVRE";
    input.Use(vocabulary, "en");
    EXPECT_EQ(RunParser(ParseCommand, input, "ouvre").command, "null");
    input.language = std::string("fr");  // what setLang does
    // There is no second input.Use here: the parser has to read the language at each call rather
    // than keep the section it used before.
    EXPECT_EQ(RunParser(ParseCommand, input, "ouvre").command, R"({"cmd_1":"Open"})");
}

// Every way the documents can be wrong fails the parse cleanly: -1, one
// "exception: " line, the previous command kept, nothing thrown, and the
// vocabulary left as it was.
TEST_F(CommandParser, BrokenVocabularyOrConfigurationFailsTheParse) {
    // The lists are checked even where the utterance does not need them. "open chart" uses only
    // the first command, yet a SysCmd cut from 5 entries to 4 fails, and so does a missing SysAdv.
    const struct {
        const char* name;
        void (*breakIt)(Json& vocabulary, Json& config);
        const char* message;
    } rows[] = {
        {"SysAdv missing", [](Json& v, Json&) { v.erase("SysAdv"); }, "type must be array, but is null"},
        {"SysCall number", [](Json& v, Json&) { v["SysCall"] = 1; }, "type must be string, but is number"},
        {"entry not a string", [](Json& v, Json&) { v["en"]["VoiceObj"][1] = 2; }, "type must be string, but is number"},
        {"lang missing", [](Json&, Json& c) { c.erase("lang"); }, "type must be string, but is null"},
        {"lang number", [](Json&, Json& c) { c["lang"] = 3; }, "type must be string, but is number"},
        {"no section", [](Json&, Json& c) { c["lang"] = "fr"; }, "type must be string, but is null"},
        {"section is a list", [](Json& v, Json&) { v["en"] = Json::array({1}); },
         "cannot use operator[] with a string argument with array"},
        {"vocabulary null", [](Json& v, Json&) { v = nullptr; }, "type must be string, but is null"},
        {"SysCmd shorter", [](Json& v, Json&) { v["SysCmd"].erase(4); },
         "\"SysCmd\" has 4 entries, fewer than the 5 of \"en\" \"VoiceCmd\""},
        {"SysObj shorter", [](Json& v, Json&) { v["SysObj"] = Json::array(); }, "\"SysObj\" has 0 entries"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row breaks its own copies, so faults do not pile up from row to row.
        Json v = vocabulary;
        Json c = {{"lang", "en"}};
        row.breakIt(v, c);
        // A missing "lang" arrives as null, which gives the row its "but is null" message.
        input.Use(v, MemberOrNull(c, "lang"));
        for (test::Parser parser : {ParseCommand, ParseClinicCommand}) {
            // "kept" stands for the command of an earlier parse, which a failed one must not
            // overwrite.
            const test::Parsed p = RunParser(parser, input, "open chart", "kept");
            EXPECT_EQ(p.result, -1);
            EXPECT_EQ(p.command, "kept");
            EXPECT_EQ(p.out, "");
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test.
            EXPECT_EQ(p.err.rfind("exception: ", 0), 0u) << p.err;
            EXPECT_NE(p.err.find(row.message), std::string::npos) << p.err;
            // On a Json object that is not const, operator[] inserts a null member for a missing
            // key, so a plain lookup in the parser could alter the vocabulary.
            EXPECT_EQ(input.vocabulary, v) << "the parser must not add members";
        }
    }
}

}  // namespace
}  // namespace kova
