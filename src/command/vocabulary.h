#pragma once
// Typed access to the vocabulary: the system names shared by all languages
// and the spoken words of the current language section.
//
// Read afresh from the engine's vocabulary document at every parse, so a
// language change takes effect with the next utterance. Reading never adds
// members to the document.
//
// Read by the parsers on the recognition worker; checked by the loader
// on the host's thread at construction.
#include <string>
#include <vector>

#include "common/json.h"

namespace kova {

struct VocabularyView {
    std::string sysCall;
    std::vector<std::string> sysCmd, sysObj, sysAdv;
    std::string voiceCall, voiceDelim;
    std::vector<std::string> voiceCmd, voiceObj, voiceAdv;
};

// Reads the system names, then the five spoken-word members of the section
// named lang. A missing member or one of another type raises the JSON
// library's type error (a missing one reads as null: "type must be string,
// but is null"); a section that is not an object raises "cannot use
// operator[] with a string argument with ...".
// A system-name list shorter than its spoken-word list raises an error
// naming both lists, so no parse can read past the end of a list.
VocabularyView ReadVocabulary(const Json& vocabulary, const std::string& lang);

// Problems of a loaded vocabulary document, one readable sentence each:
// member types, system-name lists shorter than their spoken-word lists,
// empty delimiters, and a missing section for the configured language.
std::vector<std::string> CheckVocabulary(const Json& vocabulary, const Json& configuredLang);

// CheckVocabulary's problem for a language without a section, or "" when
// the section is there or no vocabulary is loaded.
std::string LanguageSectionProblem(const Json& vocabulary, const std::string& lang);

}  // namespace kova
