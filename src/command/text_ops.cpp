#include "command/text_ops.h"

#include <algorithm>

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/replace.hpp>

namespace kova {
namespace {

constexpr const char* kDigits = "0123456789";

// Korean ordinal words and their replacements with an Arabic digit.
const std::vector<std::pair<std::string, std::string>> OrdinalWordMap = [] {
    std::vector<std::pair<std::string, std::string>> table = {
        {"첫번째", "1번째"}, {"두번째", "2번째"},   {"세번째", "3번째"},
        {"네번째", "4번째"}, {"다섯번째", "5번째"}, {"여섯번째", "6번째"},
    };
    // Walked in byte order; no word contains another, so the order never
    // changes a result, but a fixed order keeps the walk reproducible.
    std::sort(table.begin(), table.end());
    return table;
}();

}  // namespace

std::vector<std::string> SplitString(std::string text, std::string delimiter) {
    std::vector<std::string> pieces;
    if (delimiter.empty()) {
        pieces.push_back(std::move(text));
        return pieces;
    }
    std::size_t start = 0;
    for (std::size_t at = text.find(delimiter); at != std::string::npos; at = text.find(delimiter, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

void NormaliseOrdinals(std::string& phrase) {
    for (const auto& [word, replacement] : OrdinalWordMap) {
        if (phrase.find(word) != std::string::npos) ReplaceAll(phrase, word, replacement);
    }
}

void EraseAll(std::string& text, const std::string& pattern) {
    if (!pattern.empty()) boost::algorithm::erase_all(text, pattern);
}

std::string EraseAllCopy(const std::string& text, const std::string& pattern) {
    return pattern.empty() ? text : boost::algorithm::erase_all_copy(text, pattern);
}

void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
    if (!pattern.empty()) boost::algorithm::replace_all(text, pattern, replacement);
}

std::string ReplaceAllCopy(const std::string& text, const std::string& pattern, const std::string& replacement) {
    return pattern.empty() ? text : boost::algorithm::replace_all_copy(text, pattern, replacement);
}

void ToUpperAscii(std::string& text) {
    // Not std::toupper: its result depends on the process's locale, and the
    // vocabulary must match the same way on every host.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

std::size_t Find(const std::string& text, const std::string& pattern) { return text.find(pattern); }

std::size_t FindFirstDigit(const std::string& text, std::size_t from) { return text.find_first_of(kDigits, from); }

std::size_t FindFirstNonDigit(const std::string& text, std::size_t from) {
    return text.find_first_not_of(kDigits, from);
}

std::string WithoutSpaces(const std::string& text) { return EraseAllCopy(text, " "); }

}  // namespace kova
