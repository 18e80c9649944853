/*
 * Checks the string helpers with small tables and single calls, each pairing an input with its
 * exact result. The rows concentrate on the edges: empty text or pattern, overlapping matches, no
 * match, and Korean text in UTF-8.
 */
#include "command/text_ops.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

using Pieces = std::vector<std::string>;

// Pieces between delimiters are kept even when empty. Matches are taken from the left without
// overlap: "aaa" at "aa" matches at 0, giving "" and the remaining "a".
TEST(TextOps, SplitString) {
    const struct {
        const char* text;
        const char* delimiter;
        Pieces expected;
    } rows[] = {
        {"", ".", {""}},
        {"a.b.", ".", {"a", "b", ""}},
        {".a", ".", {"", "a"}},
        {"a..b", ".", {"a", "", "b"}},
        {"abc", "abcd", {"abc"}},
        {"aaa", "aa", {"", "a"}},
        {"가 나다 환자 차트", "환자", {"가 나다 ", " 차트"}},
        {"a.b", "", {"a.b"}},  // an empty delimiter must not loop
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SplitString(row.text, row.delimiter), row.expected)
            << "text \"" << row.text << "\" at \"" << row.delimiter << "\"";
    }
}

// Only the ordinal's last part is rewritten in "스물두번째", and a space before "번째" leaves the phrase
// as it is.
TEST(TextOps, NormaliseOrdinals) {
    const std::pair<const char*, const char*> rows[] = {
        {"다섯번째 여섯번째", "5번째 6번째"},
        {"스물두번째", "스물2번째"},
        {"첫 번째", "첫 번째"},
        {"첫번째 두번째 세번째 네번째", "1번째 2번째 3번째 4번째"},
        {"세번째세번째", "3번째3번째"},
    };
    for (const auto& [in, out] : rows) {
        std::string phrase = in;
        NormaliseOrdinals(phrase);
        EXPECT_EQ(phrase, out) << in;
    }
}

TEST(TextOps, EraseAndReplaceNeverRescanTheirOutput) {
    EXPECT_EQ(EraseAllCopy("!!a!", "!"), "a");
    EXPECT_EQ(EraseAllCopy("a", ""), "a");
    // Removing the middle "ab" brings the outer "a" and "b" together, and that new pair must stay.
    EXPECT_EQ(EraseAllCopy("aabb", "ab"), "ab");
    EXPECT_EQ(ReplaceAllCopy("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAllCopy("x", "", "y"), "x");
    std::string text = "50% done%";
    EraseAll(text, "%");
    EXPECT_EQ(text, "50 done");
    ReplaceAll(text, "done", "ok");
    EXPECT_EQ(text, "50 ok");
}

TEST(TextOps, UpperCaseTouchesOnlyAsciiLetters) {
    std::string text = "ok 3번째 é z{";
    ToUpperAscii(text);
    // "{" directly follows "z" in ASCII, so it catches a range check that runs one too far.
    EXPECT_EQ(text, "OK 3번째 é Z{");
}

TEST(TextOps, FindAndDigits) {
    EXPECT_EQ(Find("", ""), 0u);
    EXPECT_EQ(Find("A", "AB"), kNotFound);
    EXPECT_EQ(Find("XABAB", "AB"), 1u);
    EXPECT_EQ(FindFirstDigit("AB12"), 2u);
    EXPECT_EQ(FindFirstDigit("AB"), kNotFound);
    EXPECT_EQ(FindFirstNonDigit("12A"), 2u);
    EXPECT_EQ(FindFirstNonDigit("12"), kNotFound);
    // Spaces go, but the tab stays.
    EXPECT_EQ(WithoutSpaces(" X  RAY\t"), "XRAY\t");
}

}  // namespace
}  // namespace kova
