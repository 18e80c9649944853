#include "command/command_parser.h"

#include <cstdint>
#include <exception>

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
class CommandObject {
public:
    void Set(const std::string& key, const std::string& value) { object[key] = value; }
    void Add(const char* prefix, int32_t& counter, const std::string& value) {
        ++counter;
        Set(prefix + std::to_string(counter), value);
    }
    // Compact JSON; "null" when nothing was set. Raises for invalid UTF-8.
    std::string Text() const { return object.dump(); }

    int32_t commands = 0, objects = 0, modifiers = 0, numbers = 0;

private:
    Json object;  // null until the first member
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
// is emitted exactly as spoken however long, never clamped or wrapped.
void TakeNumbers(std::string& work, CommandObject& command) {
    while (!work.empty()) {
        const std::size_t first = FindFirstDigit(work);
        if (first == kNotFound) break;
        work.erase(0, first);
        const std::size_t end = FindFirstNonDigit(work);
        if (end != kNotFound) work[end] = ' ';
        const std::string digits = work.substr(0, end);
        const std::size_t significant = digits.find_first_not_of('0');
        command.Add("num_", command.numbers, significant == kNotFound ? "0" : digits.substr(significant));
        work.erase(0, end == kNotFound ? work.size() : end);
    }
}

// Tries each spoken entry once, in index order, against the working text
// with its spaces removed; onMatch (index, position, length) cuts the match
// before the next entry is tried.
template <typename OnMatch>
void MatchEach(const std::string& work, const std::vector<std::string>& spoken, OnMatch onMatch) {
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        const std::string entry = WithoutSpaces(spoken[i]);
        const std::size_t at = Find(work, entry);
        if (at != kNotFound) onMatch(i, at, entry.size());
    }
}

void ParsePhrase(Variant variant, const VocabularyView& v, const std::string& recognised, std::string phrase,
                 CommandObject& command) {
    if (variant == Variant::Clinic) NormaliseOrdinals(phrase);
    std::string work = WithoutSpaces(phrase);

    if (Find(work, WithoutSpaces(v.voiceCall)) != kNotFound) command.Set("call", v.sysCall);

    MatchEach(work, v.voiceCmd, [&](std::size_t i, std::size_t at, std::size_t length) {
        command.Add("cmd_", command.commands, v.sysCmd[i]);
        work.erase(at, length);
        if (variant == Variant::Default && i == kDictationIndex) {
            // Dictation keeps the text as it was recognised, case and
            // punctuation included, less the spoken lead-in; the rest of
            // this phrase is the dictated text, not commands.
            std::string dictated = recognised;
            for (const char* leadIn : kDictationLeadIns) EraseAll(dictated, leadIn);
            command.Set("text", dictated);
            work.clear();
        }
    });

    MatchEach(work, v.voiceObj, [&](std::size_t k, std::size_t at, std::size_t length) {
        command.Add("obj_", command.objects, v.sysObj[k]);
        if (variant == Variant::Clinic && v.sysObj[k] == kPatientObject) {
            command.Set("name_" + std::to_string(command.objects), PatientName(phrase, v.voiceObj[k]));
        }
        // The last byte of an object phrase stays, so a number spoken right
        // after it (object X1, text X15) is still read as 15. An empty
        // entry cuts the whole working text.
        work.erase(at, length == 0 ? std::string::npos : length - 1);
    });

    MatchEach(work, v.voiceAdv, [&](std::size_t g, std::size_t at, std::size_t length) {
        command.Add("adv_", command.modifiers, v.sysAdv[g]);
        work.erase(at, length);
    });

    TakeNumbers(work, command);
}

int Parse(Variant variant, const ParseContext& context, std::string& commandOut, const std::string& recognised) {
    try {
        const VocabularyView v = ReadVocabulary(context.vocabulary, context.language.Get());
        CommandObject command;

        std::string prepared = recognised;
        for (const char* noise : {"!", ",", "%"}) EraseAll(prepared, noise);
        ToUpperAscii(prepared);
        for (const std::string& phrase : SplitString(prepared, v.voiceDelim)) {
            ParsePhrase(variant, v, recognised, phrase, command);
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
