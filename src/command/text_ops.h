#pragma once
// Byte-wise text operations the command parsers are built from.
//
// Text is UTF-8 held in byte strings: lengths and positions are byte counts,
// comparisons are exact, and only the ASCII letters a-z are ever
// case-converted. Nothing here knows about character boundaries; the
// parsers only cut at positions where a whole vocabulary phrase or a digit
// was found.
//
// Pure functions; any thread (the parsers call them on the recognition
// worker).
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kova {

inline constexpr std::size_t kNotFound = std::string::npos;

// The pieces of text between occurrences of delimiter; always at least one
// piece, pieces may be empty, overlapping occurrences count once. An empty
// delimiter returns the whole text as the only piece (it would otherwise be
// found at the same place forever).
std::vector<std::string> SplitString(std::string text, std::string delimiter);

// Rewrites every Korean ordinal word in phrase (첫번째 ... 여섯번째) with its
// digit form (1번째 ...), trying the words in the byte order of the words.
// Only words written without a space inside are found.
void NormaliseOrdinals(std::string& phrase);

// Every occurrence of pattern removed or replaced, scanning left to right
// without looking again at what a replacement produced. An empty pattern
// changes nothing.
void EraseAll(std::string& text, const std::string& pattern);
std::string EraseAllCopy(const std::string& text, const std::string& pattern);
void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement);
std::string ReplaceAllCopy(const std::string& text, const std::string& pattern, const std::string& replacement);

// a-z to A-Z; every other byte, multi-byte UTF-8 included, unchanged.
void ToUpperAscii(std::string& text);

// Leftmost position of pattern in text; an empty pattern is found at 0.
std::size_t Find(const std::string& text, const std::string& pattern);

// Position of the first byte from from on that is / is not one of
// "0123456789".
std::size_t FindFirstDigit(const std::string& text, std::size_t from = 0);
std::size_t FindFirstNonDigit(const std::string& text, std::size_t from = 0);

// text with every space (U+0020 only) removed.
std::string WithoutSpaces(const std::string& text);

}  // namespace kova
