/*
 * Turns the vocabulary JSON into the lists the command parsers match against, and separately
 * reports what is wrong with the document. PrepareVocabulary calls ReadVocabulary, which throws at
 * the first fault, and keeps that fault as text for the parser to raise at each parse.
 * CheckVocabulary looks at the same members without converting a bad one, so it can carry on and
 * list several faults. Spoken and system lists are tied together by index alone, which is why both
 * paths compare their lengths.
 */
#include "command/vocabulary.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "command/text_ops.h"

namespace kova {
namespace {

// Shared by CheckVocabulary and LanguageSectionProblem, so both word this fault alike.
std::string NoSectionProblem(const std::string& lang) {
    return "no language section \"" + lang + "\" for the configured \"lang\"; every parse will fail";
}

// Entry i here names the partner of entry i in kSpokenLists; the loops below index both arrays
// together, so their order must stay the same.
const char* const kSystemLists[] = {"SysCmd", "SysObj", "SysAdv"};
const char* const kSpokenLists[] = {"VoiceCmd", "VoiceObj", "VoiceAdv"};

// The conversion throws when the member is null, not an array, or holds an entry that is not a
// string.
std::vector<std::string> StringList(const Json& object, const char* key) {
    return MemberOrNull(object, key).get<std::vector<std::string>>();
}

std::string String(const Json& object, const char* key) {
    return MemberOrNull(object, key).get<std::string>();
}

}  // namespace

VocabularyView ReadVocabulary(const Json& vocabulary, const std::string& lang) {
    VocabularyView v;
    v.sysCall = String(vocabulary, "SysCall");
    v.sysCmd = StringList(vocabulary, "SysCmd");
    v.sysObj = StringList(vocabulary, "SysObj");
    v.sysAdv = StringList(vocabulary, "SysAdv");
    const Json& section = MemberOrNull(vocabulary, lang);
    v.voiceCall = String(section, "VoiceCall");
    v.voiceDelim = String(section, "VoiceDelim");
    v.voiceCmd = StringList(section, "VoiceCmd");
    v.voiceObj = StringList(section, "VoiceObj");
    v.voiceAdv = StringList(section, "VoiceAdv");

    // Same order as kSystemLists and kSpokenLists, whose names the error message takes by the same
    // index.
    const std::vector<std::string>* system[] = {&v.sysCmd, &v.sysObj, &v.sysAdv};
    const std::vector<std::string>* spoken[] = {&v.voiceCmd, &v.voiceObj, &v.voiceAdv};
    for (int i = 0; i < 3; ++i) {
        // The parser uses a spoken entry's index to pick the system name, so a shorter system list
        // would be read past its end. With 5 spoken and 4 system entries this throws; 4 spoken and
        // 5 system pass, the fifth name simply never being matched.
        if (system[i]->size() < spoken[i]->size()) {
            throw std::length_error("vocabulary: \"" + std::string(kSystemLists[i]) + "\" has " +
                                    std::to_string(system[i]->size()) + " entries, fewer than the " +
                                    std::to_string(spoken[i]->size()) + " of \"" + lang + "\" \"" +
                                    kSpokenLists[i] + "\"");
        }
    }
    return v;
}

std::shared_ptr<const PreparedVocabulary> PrepareVocabulary(const Json& vocabulary,
                                                            const Setting<std::string>& language) {
    auto prepared = std::make_shared<PreparedVocabulary>();
    try {
        // The language is read once here, so a later change shows only in a vocabulary prepared
        // after it.
        prepared->view = ReadVocabulary(vocabulary, language.Get());
        const VocabularyView& v = prepared->view;
        // The parser searches text stripped of spaces, so a phrase "turn left" must be held as
        // "turnleft". The view keeps the spaced form, which the clinic parser needs to find a
        // patient's name.
        prepared->voiceCallMatch = WithoutSpaces(v.voiceCall);
        const std::pair<const std::vector<std::string>*, std::vector<std::string>*> lists[] = {
            {&v.voiceCmd, &prepared->voiceCmdMatch},
            {&v.voiceObj, &prepared->voiceObjMatch},
            {&v.voiceAdv, &prepared->voiceAdvMatch},
        };
        for (const auto& [spoken, match] : lists) {
            match->reserve(spoken->size());
            // One entry goes in per phrase, even an empty one, to keep the indexes in step with
            // the system names.
            for (const std::string& phrase : *spoken) match->push_back(WithoutSpaces(phrase));
        }
    } catch (const std::exception& e) {
        // Said at every parse, as a vocabulary read at every parse would.
        auto failed = std::make_shared<PreparedVocabulary>();
        // Set on a fresh object, so lists filled before the throw are not handed out. A non-empty
        // error is what the parser tests first.
        failed->error = e.what();
        return failed;
    }
    return prepared;
}

std::vector<std::string> CheckVocabulary(const Json& vocabulary, const Json& configuredLang) {
    std::vector<std::string> problems;
    if (!vocabulary.is_object()) {
        problems.push_back(std::string("the document is ") + vocabulary.type_name() + ", not an object");
        return problems;
    }
    // Records a problem when value is not of the wanted kind; true when it is.
    auto check = [&](const std::string& where, const Json& value, bool wantList) {
        // Stays empty while the value is acceptable, so it serves as both the verdict and the
        // wording.
        std::string found;
        if (value.is_null()) {
            found = "missing";
        } else if (wantList != value.is_array() || (!wantList && !value.is_string())) {
            found = value.type_name();
        } else if (wantList) {
            // Stops at the first bad entry, giving one problem per list: ["a", 3, null] is
            // reported for entry 1 only.
            for (std::size_t i = 0; i < value.size() && found.empty(); ++i) {
                if (!value[i].is_string()) found = "an array whose entry " + std::to_string(i) + " is " + value[i].type_name();
            }
        }
        if (!found.empty()) {
            problems.push_back(where + " must be " + (wantList ? "an array of strings" : "a string") + ", but is " +
                               found);
        }
        return found.empty();
    };

    check("\"SysCall\"", MemberOrNull(vocabulary, "SysCall"), false);
    // Remembered so that a malformed system list is reported once, not again as a length mismatch
    // in each language.
    bool systemOk[3];
    for (int i = 0; i < 3; ++i) {
        systemOk[i] = check(std::string("\"") + kSystemLists[i] + "\"", MemberOrNull(vocabulary, kSystemLists[i]), true);
    }

    bool sawConfigured = false;
    for (const auto& [name, section] : vocabulary.items()) {
        if (!section.is_object()) continue;  // not a language section
        // Noted before the section's members are checked, so a faulty section is not also reported
        // as absent.
        if (configuredLang.is_string() && name == configuredLang.get<std::string>()) sawConfigured = true;
        const std::string where = "section \"" + name + "\": ";
        check(where + "\"VoiceCall\"", MemberOrNull(section, "VoiceCall"), false);
        const Json& delim = MemberOrNull(section, "VoiceDelim");
        // The check comes first because get would throw on a value that is not a string. An empty
        // delimiter does not fail a parse: SplitString then returns the whole text as one phrase.
        if (check(where + "\"VoiceDelim\"", delim, false) && delim.get<std::string>().empty()) {
            problems.push_back(where + "\"VoiceDelim\" is empty; utterances will not be cut into phrases");
        }
        for (int i = 0; i < 3; ++i) {
            const Json& list = MemberOrNull(section, kSpokenLists[i]);
            // The spoken list is checked even when its system list is bad; only the length
            // comparison needs both.
            if (!check(where + "\"" + kSpokenLists[i] + "\"", list, true) || !systemOk[i]) continue;
            const std::size_t spokenCount = list.size();
            const std::size_t systemCount = MemberOrNull(vocabulary, kSystemLists[i]).size();
            // With 12 spoken and 10 system entries the message says 2 short; the unsigned
            // subtraction cannot wrap inside this branch.
            if (systemCount < spokenCount) {
                problems.push_back(where + "\"" + kSpokenLists[i] + "\" has " + std::to_string(spokenCount) +
                                   " entries but \"" + kSystemLists[i] + "\" only " + std::to_string(systemCount) +
                                   " (" + std::to_string(spokenCount - systemCount) +
                                   " short); every parse in this language will fail");
            }
        }
    }
    if (configuredLang.is_string() && !sawConfigured) problems.push_back(NoSectionProblem(configuredLang.get<std::string>()));
    return problems;
}

std::string LanguageSectionProblem(const Json& vocabulary, const std::string& lang) {
    if (!vocabulary.is_object()) return {};  // no vocabulary loaded: reported when it was read
    // An empty string means no problem; the section's own members are not looked at here.
    return MemberOrNull(vocabulary, lang).is_object() ? std::string() : NoSectionProblem(lang);
}

}  // namespace kova
