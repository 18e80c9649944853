#pragma once
// The recognition grammar made from a vocabulary's spoken phrases: an
// optional call phrase, a command, optional "the", an object, a modifier, a
// spoken number and "please". Restricting pocketsphinx to it recognises
// commands far better than its open language model.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kova::asr_server {

// JSGF text for the language section lang of vocabulary, keeping only the
// phrases whose every word the recogniser knows (knows(word)). Empty when
// the vocabulary has no such section or no usable command.
std::string MakeJsgf(const nlohmann::ordered_json& vocabulary, const std::string& lang,
                     const std::function<bool(const std::string&)>& knows);

// "next three" -> "next 3", "move up twenty one" -> "move up 21": the
// engine reads numbers as digits.
std::string NumberWordsToDigits(const std::string& text);

}  // namespace kova::asr_server
