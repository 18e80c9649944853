#include "command/command_parser.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "command/text_ops.h"
#include "command/vocabulary.h"

namespace kova {
namespace {

enum class Variant { Default, Clinic };

// The fifth spoken command of the default parser is always dictation.
constexpr std::size_t kDictationIndex = 4;
constexpr const char* kPatientObject = "Patient";
const char* const kDictationLeadIns[] = {"Enter the following", "Le contenu est"};

// The command object of one parse: members in the order they were first
// set, four counters running across all phrases so names never repeat.
// Kept as a list with an index, not as a JSON object: an insertion-ordered
// object looks every key up by walking its members, which made a text with
// thousands of numbers cost the square of their count.
class CommandObject {
public:
    void Set(const std::string& key, const std::string& value) {
        const auto [slot, added] = index.try_emplace(key, members.size());
        if (added) {
            members.emplace_back(key, value);
        } else {
            members[slot->second].second = value;
        }
    }
    bool Has(const std::string& key) const { return index.count(key) != 0; }
    void Add(const char* prefix, int32_t& counter, const std::string& value) {
        ++counter;
        Set(prefix + std::to_string(counter), value);
    }
    // Compact JSON, exactly as the JSON library writes such an object;
    // "null" when nothing was set. Raises the library's error for invalid
    // UTF-8.
    std::string Text() const {
        if (members.empty()) return "null";
        std::string text = "{";
        for (const auto& [key, value] : members) {
            if (text.size() > 1) text += ',';
            text += Json(key).dump();
            text += ':';
            text += Json(value).dump();
        }
        text += '}';
        return text;
    }

    int32_t commands = 0, objects = 0, modifiers = 0, numbers = 0;

private:
    std::vector<std::pair<std::string, std::string>> members;
    std::unordered_map<std::string, std::size_t> index;
};

// The name spoken before a "Patient" object phrase: the last word before
// it when a space separates them, else the second-to-last (or first) word.
std::string PatientName(const std::string& normalisedPhrase, const std::string& objectAsWritten) {
    const std::string before = SplitString(normalisedPhrase, objectAsWritten).front();
    const std::vector<std::string> words = SplitString(before, " ");
    return words.size() <= 2 ? words[0] : words[words.size() - 2];
}

// Reads every run of digits left in the working text as a number. Digits
// separated only by removed spaces form one number; leading zeros go. A run
// is emitted exactly as spoken however long, never clamped or wrapped. One
// pass: the text is walked, never cut from the front.
void TakeNumbers(const std::string& work, CommandObject& command) {
    std::size_t at = 0;
    while (at < work.size()) {
        const std::size_t first = FindFirstDigit(work, at);
        if (first == kNotFound) break;
        const std::size_t end = FindFirstNonDigit(work, first);
        const std::string digits = work.substr(first, end == kNotFound ? kNotFound : end - first);
        const std::size_t significant = digits.find_first_not_of('0');
        command.Add("num_", command.numbers, significant == kNotFound ? "0" : digits.substr(significant));
        if (end == kNotFound) break;
        at = end;
    }
}

// Tries each spoken entry once, in index order, against the working text
// with its spaces removed (entries prepared without theirs); onMatch
// (index, position, length) cuts the match before the next entry is tried.
template <typename OnMatch>
void MatchEach(const std::string& work, const std::vector<std::string>& entries, OnMatch onMatch) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = Find(work, entries[i]);
        if (at != kNotFound) onMatch(i, at, entries[i].size());
    }
}

// Dictation keeps the text as it was recognised, case and punctuation
// included, less the spoken lead-ins.
std::string DictatedText(const std::string& recognised) {
    std::string dictated = recognised;
    for (const char* leadIn : kDictationLeadIns) EraseAll(dictated, leadIn);
    return dictated;
}

void ParsePhrase(Variant variant, const PreparedVocabulary& prepared, const std::string& recognised,
                 std::string phrase, CommandObject& command) {
    const VocabularyView& v = prepared.view;
    if (variant == Variant::Clinic) NormaliseOrdinals(phrase);
    std::string work = WithoutSpaces(phrase);

    if (Find(work, prepared.voiceCallMatch) != kNotFound) command.Set("call", v.sysCall);

    MatchEach(work, prepared.voiceCmdMatch, [&](std::size_t i, std::size_t at, std::size_t length) {
        command.Add("cmd_", command.commands, v.sysCmd[i]);
        work.erase(at, length);
        if (variant == Variant::Default && i == kDictationIndex) {
            // The dictated text is the whole recognised text, the same for
            // every phrase: made once, so a text of many dictations stays
            // linear. The rest of this phrase is the dictated text, not
            // commands.
            if (!command.Has("text")) command.Set("text", DictatedText(recognised));
            work.clear();
        }
    });

    MatchEach(work, prepared.voiceObjMatch, [&](std::size_t k, std::size_t at, std::size_t length) {
        command.Add("obj_", command.objects, v.sysObj[k]);
        if (variant == Variant::Clinic && v.sysObj[k] == kPatientObject) {
            command.Set("name_" + std::to_string(command.objects), PatientName(phrase, v.voiceObj[k]));
        }
        // The last byte of an object phrase stays, so a number spoken right
        // after it (object X1, text X15) is still read as 15. An empty
        // entry cuts the whole working text.
        work.erase(at, length == 0 ? std::string::npos : length - 1);
    });

    MatchEach(work, prepared.voiceAdvMatch, [&](std::size_t g, std::size_t at, std::size_t length) {
        command.Add("adv_", command.modifiers, v.sysAdv[g]);
        work.erase(at, length);
    });

    TakeNumbers(work, command);
}

int Parse(Variant variant, const ParseContext& context, std::string& commandOut, const std::string& recognised) {
    try {
        const PreparedVocabulary& vocabulary = *context.vocabulary;
        if (!vocabulary.error.empty()) throw std::runtime_error(vocabulary.error);
        const VocabularyView& v = vocabulary.view;
        CommandObject command;

        std::string prepared = recognised;
        for (const char* noise : {"!", ",", "%"}) EraseAll(prepared, noise);
        ToUpperAscii(prepared);
        for (const std::string& phrase : SplitString(prepared, v.voiceDelim)) {
            ParsePhrase(variant, vocabulary, recognised, phrase, command);
        }

        std::string text = command.Text();
        context.messages.Say(Stream::Out, "KOVA: cmd: " + text);
        if (variant == Variant::Default) {
            // Hosts act on these names: an acquisition is only "ready" when
            // it was prepared in the same command.
            if (text.find("AcquisitionReady") != std::string::npos && text.find("Prepare") == std::string::npos) {
                ReplaceAll(text, "AcquisitionReady", "DataAcquisition");
            }
            if (text.find("DateAcquisition") != std::string::npos && text.find("Prepare") != std::string::npos) {
                ReplaceAll(text, "DateAcquisition", "AcquisitionReady");
            }
        }
        commandOut = std::move(text);
        return 0;
    } catch (const std::exception& e) {
        context.messages.Say(Stream::Log, std::string("exception: ") + e.what());
        return -1;
    }
}

}  // namespace

int ParseCommand(const ParseContext& context, std::string& command, std::string text) {
    return Parse(Variant::Default, context, command, text);
}

int ParseClinicCommand(const ParseContext& context, std::string& command, std::string text) {
    return Parse(Variant::Clinic, context, command, text);
}

int ParseWith(ParserKind kind, const ParseContext& context, std::string& command, std::string text) {
    return (kind == ParserKind::Clinic ? ParseClinicCommand : ParseCommand)(context, command, std::move(text));
}

}  // namespace kova
