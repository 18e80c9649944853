/*
 * Turns a vocabulary's language section into a JSGF grammar for a speech recogniser, and turns
 * number words in text into digits. For the grammar, command, object and modifier phrases are
 * filtered through the caller's test of known words and joined into alternatives, and optional
 * rules left with nothing are omitted. The number tables serve both directions: their keys become
 * the grammar's number rules, and their values are what the words convert to. Nothing is kept
 * between calls.
 */
#include "grammar.h"

#include <map>
#include <sstream>
#include <vector>

namespace kova::asr_server {
namespace {

// "zero" and "oh" share the value 0, so both can be spoken and both become the same digit.
const std::map<std::string, int> kUnits = {{"zero", 0}, {"oh", 0},   {"one", 1},   {"two", 2},  {"three", 3},
                                           {"four", 4}, {"five", 5}, {"six", 6},   {"seven", 7}, {"eight", 8},
                                           {"nine", 9}};
const std::map<std::string, int> kTeens = {{"ten", 10},      {"eleven", 11},  {"twelve", 12},   {"thirteen", 13},
                                           {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16},  {"seventeen", 17},
                                           {"eighteen", 18}, {"nineteen", 19}};
const std::map<std::string, int> kTens = {{"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
                                          {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};

// Only ASCII letters change; the bytes of other UTF-8 characters pass through untouched.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A phrase in grammar form (lower case, words the recogniser knows), or ""
// when it cannot be said.
std::string Phrase(const std::string& spoken, const std::function<bool(const std::string&)>& knows) {
    std::string out;
    for (const std::string& word : Words(Lower(spoken))) {
        // One unknown word rejects the whole phrase, because a shortened phrase would be a
        // different command.
        if (!knows(word)) return "";
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

std::string Alternatives(const nlohmann::ordered_json& list, const std::function<bool(const std::string&)>& knows) {
    std::string out;
    // A member that is missing or not a list gives "", which MakeJsgf takes as having no such
    // rule.
    if (!list.is_array()) return out;
    for (const auto& entry : list) {
        if (!entry.is_string()) continue;
        const std::string phrase = Phrase(entry.get<std::string>(), knows);
        if (phrase.empty() || out.find("| " + phrase + " ") != std::string::npos) continue;
        out += (out.empty() ? "" : " | ") + phrase;
    }
    return out;
}

std::string Join(const std::map<std::string, int>& words) {
    std::string out;
    for (const auto& [word, value] : words) out += (out.empty() ? "" : " | ") + word;
    return out;
}

}  // namespace

std::string MakeJsgf(const nlohmann::ordered_json& vocabulary, const std::string& lang,
                     const std::function<bool(const std::string&)>& knows) {
    // The checks come before the lookup because indexing a const JSON object with an absent key is
    // undefined. An empty result tells the caller that there is no grammar.
    if (!vocabulary.is_object() || !vocabulary.contains(lang) || !vocabulary[lang].is_object()) return "";
    const auto& section = vocabulary[lang];
    const std::string commands = Alternatives(section.value("VoiceCmd", nlohmann::ordered_json()), knows);
    // The command is the one part of an utterance that is not optional, so without a usable
    // command no grammar is made.
    if (commands.empty()) return "";
    const std::string objects = Alternatives(section.value("VoiceObj", nlohmann::ordered_json()), knows);
    const std::string modifiers = Alternatives(section.value("VoiceAdv", nlohmann::ordered_json()), knows);
    const std::string call = section.contains("VoiceCall") && section["VoiceCall"].is_string()
                                 ? Phrase(section["VoiceCall"].get<std::string>(), knows)
                                 : "";

    std::string rule = "public <utterance> = ";
    // A rule is referred to here only under the same condition that defines it below, so the
    // grammar never names an undefined rule. Square brackets mark optional parts in JSGF.
    if (!call.empty()) rule += "[<call>] ";
    rule += "<command> [the] ";
    if (!objects.empty()) rule += "[<object>] ";
    if (!modifiers.empty()) rule += "[<modifier>] ";
    rule += "[<number>] [please];\n";

    std::string jsgf = "#JSGF V1.0;\ngrammar kova;\n" + rule;
    if (!call.empty()) jsgf += "<call> = " + call + ";\n";
    jsgf += "<command> = " + commands + ";\n";
    if (!objects.empty()) jsgf += "<object> = " + objects + ";\n";
    if (!modifiers.empty()) jsgf += "<modifier> = " + modifiers + ";\n";
    // Covers 0 to 99: "fifteen" is a teen, "twenty" stands alone or takes a unit, and "seven" is a
    // unit.
    jsgf += "<number> = <teen> | <tens> [<unit>] | <unit>;\n";
    jsgf += "<unit> = " + Join(kUnits) + ";\n<teen> = " + Join(kTeens) + ";\n<tens> = " + Join(kTens) + ";\n";
    return jsgf;
}

// Number words are gathered in pending until a word arrives that cannot extend the number. Other
// words keep their case, and words are joined by single spaces: "Open chart twenty one" becomes
// "Open chart 21".
std::string NumberWordsToDigits(const std::string& text) {
    std::string out;
    // Zero is a real number here, so it cannot stand for "none".
    int pending = -1;  // the number being read, -1 when none
    auto flush = [&] {
        if (pending >= 0) out += (out.empty() ? "" : " ") + std::to_string(pending);
        pending = -1;
    };
    for (const std::string& word : Words(text)) {
        const std::string w = Lower(word);
        if (auto t = kTens.find(w); t != kTens.end()) {
            // A tens word always starts a new number, so "two twenty" gives "2 20".
            flush();
            pending = t->second;
        } else if (auto e = kTeens.find(w); e != kTeens.end()) {
            flush();
            pending = e->second;
        } else if (auto u = kUnits.find(w); u != kUnits.end()) {
            if (pending >= 20 && pending % 10 == 0) {
                pending += u->second;  // twenty one
            } else if (pending >= 0 && pending < 10) {
                pending = pending * 10 + u->second;  // digits spoken one by one
            } else {
                // Reached when nothing is pending or when the number is already complete: "twelve
                // three" gives "12 3".
                flush();
                pending = u->second;
            }
        } else {
            flush();
            out += (out.empty() ? "" : " ") + word;
        }
    }
    // Without this, a number at the very end of the text would be lost.
    flush();
    return out;
}

}  // namespace kova::asr_server
