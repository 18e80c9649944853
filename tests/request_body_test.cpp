/*
 * Pins the exact bytes of the request body and of the Base64 text inside it. The codec is checked
 * first against literal strings and by a round trip, so the body tests can then use its encoder to
 * build their expected text. Those share a fixture with a few PCM bytes and a vocabulary, from
 * which the body takes the context of the section named by the language. Bodies are compared as
 * text, so member order, spacing and escapes all count.
 */
#include "asr/request_body.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/base64.h"

namespace kova {
namespace {

TEST(Base64, LengthsAndPadding) {
    const uint8_t bytes[] = {'M', 'a', 'n', 0, 0, 0, 0, 0, 0, 0};
    const std::pair<std::size_t, const char*> rows[] = {
        {0, ""}, {1, "TQ=="}, {2, "TWE="}, {3, "TWFu"},
    };
    for (const auto& [length, expected] : rows) {
        EXPECT_EQ(Base64Encode(bytes, length), expected) << length << " bytes";
    }
    // Ten bytes are three full groups and one byte over: twelve characters, then "AA==".
    const uint8_t zeros[10] = {};
    EXPECT_EQ(Base64Encode(zeros, 10), "AAAAAAAAAAAAAA==");
    // These bits split into the sextets 62, 63, 62, 63, the two symbols that differ in the
    // URL-safe alphabet.
    const uint8_t high[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(Base64Encode(high, 3), "+/+/");
    // 638400 divides by three, so the length is 638400 / 3 * 4 = 851200 with no padding.
    const std::vector<uint8_t> longest(638400, 0x5a);
    EXPECT_EQ(Base64Encode(longest.data(), longest.size()).size(), 851200u);
}

TEST(Base64, DecodesWhatItEncodesAndRefusesTheRest) {
    std::vector<uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    // The lengths leave remainders of 0, 1 and 2 modulo three, and 256 takes in every byte value.
    for (std::size_t length : {0u, 1u, 2u, 3u, 255u, 256u}) {
        std::string decoded;
        ASSERT_TRUE(Base64Decode(Base64Encode(bytes.data(), length), decoded)) << length;
        EXPECT_EQ(decoded, std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length))) << length;
    }
    // In turn: a length that is no multiple of four, a lone character holding only six bits, data
    // after padding (twice), a URL-safe symbol, and whitespace, which is not skipped.
    for (const char* bad : {"TQ=", "T===", "TQ==TQ==", "TQ=A", "TW-u", "TW u", "TWFu\n"}) {
        std::string decoded;
        EXPECT_FALSE(Base64Decode(bad, decoded)) << '"' << bad << '"';
    }
}

struct RequestBody : ::testing::Test {
    uint8_t pcm[4] = {1, 2, 3, 4};
    // A braced list becomes an object only when each element is a pair led by a string, so {1,
    // "two"} is an array.
    Json vocabulary = {{"user", "u"}, {"ko", {{"UserCtx", "치과 영상"}}}, {"en", {{"UserCtx", {1, "two"}}}}};
};

TEST_F(RequestBody, FourMembersInOrderCompactAndRawUtf8) {
    EXPECT_EQ(BuildRequestBody(pcm, 4, "ko", vocabulary),
              R"({"pcmorfile":"AQIDBA==","type":"pcm","language":"ko","initialPrompt":"치과 영상"})");
    EXPECT_EQ(BuildRequestBody(pcm, 0, "en", vocabulary),
              R"({"pcmorfile":"","type":"pcm","language":"en","initialPrompt":[1,"two"]})");
}

TEST_F(RequestBody, UserContextKeepsItsTypeAndOrderOrIsNull) {
    const std::pair<Json, const char*> rows[] = {
        {Json::parse(R"({"z":1,"a":{"k":true}})"), R"("initialPrompt":{"z":1,"a":{"k":true}}})"},
        {Json(3.5), R"("initialPrompt":3.5})"},
        {Json(false), R"("initialPrompt":false})"},
        {Json(), R"("initialPrompt":null})"},
    };
    for (const auto& [context, ending] : rows) {
        vocabulary["ko"]["UserCtx"] = context;
        const std::string body = BuildRequestBody(pcm, 1, "ko", vocabulary);
        EXPECT_EQ(body.substr(body.size() - std::string(ending).size()), ending) << body;
    }
    // A non-const operator[] inserts a missing key as null, so the copy is taken before "fr" is
    // looked up.
    const Json before = vocabulary;
    EXPECT_EQ(BuildRequestBody(pcm, 1, "fr", vocabulary),  // no section at all
              R"({"pcmorfile":"AQ==","type":"pcm","language":"fr","initialPrompt":null})");
    EXPECT_EQ(vocabulary, before) << "reading must not add a section";
}

// The body is written part by part; its bytes are those of the same
// members dumped by the JSON library, escapes included.
TEST_F(RequestBody, SameBytesAsTheJsonObjectsDump) {
    std::vector<uint8_t> longest(399 * 1600);
    // Seven is odd, so the low byte runs through all 256 values before repeating.
    for (std::size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<uint8_t>(i * 7);
    const struct {
        std::string lang;
        Json context;
        std::size_t length;
    } rows[] = {
        {"ko", "치과 영상", longest.size()},
        {"q\"b\\s\n", Json::parse(R"({"tab":"a\tb","ctl":"\u0001","quote":"\""})"), 5},
        {"en", Json::array({1, "two", nullptr}), 0},
    };
    for (const auto& row : rows) {
        vocabulary[row.lang]["UserCtx"] = row.context;
        // Members are added in the body's own order, because the dumps are compared as strings.
        Json expected = Json::object();
        expected["pcmorfile"] = Base64Encode(longest.data(), row.length);
        expected["type"] = "pcm";
        expected["language"] = row.lang;
        expected["initialPrompt"] = row.context;
        EXPECT_EQ(BuildRequestBody(longest.data(), row.length, row.lang, vocabulary), expected.dump()) << row.lang;
    }
}

TEST_F(RequestBody, DocumentsThatCannotMakeABodyRaise) {
    // (A "lang" that is not a string fails earlier, when the client reads
    // its settings: see the transcription client's tests.)
    const struct {
        const char* name;
        Json vocabulary;
        const char* message;
    } rows[] = {
        {"vocabulary a list", Json::array(), "cannot use operator[] with a string argument with array"},
        {"section a string", {{"ko", "x"}}, "cannot use operator[] with a string argument with string"},
        {"invalid UTF-8", {{"ko", {{"UserCtx", "\xff"}}}}, "invalid UTF-8 byte"},
    };
    // The first two rows fail on lookup, the third when the text is dumped, as 0xff never occurs
    // in UTF-8.
    for (const auto& row : rows) {
        try {
            BuildRequestBody(pcm, 4, "ko", row.vocabulary);
            ADD_FAILURE() << row.name << ": no exception";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << row.name << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace kova
