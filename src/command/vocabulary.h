#pragma once
// Typed access to the vocabulary: the system names shared by all languages
// and the spoken words of the current language section.
//
// Prepared once for a language (when the engine is built, and again when
// the language changes), so a parse neither copies the lists out of the
// document nor removes the spaces from every phrase again. Reading never
// adds members to the document.
//
// Prepared on the host's thread; the prepared form is immutable and shared
// with the parsers on the recognition worker. Checked by the loader on the
// host's thread at construction.
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/setting.h"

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

// The vocabulary of one language as the parsers match it: the view, and
// each spoken phrase with its spaces removed (index for index with the
// view's lists). When the vocabulary cannot be read in that language,
// error holds the reason every parse fails with.
struct PreparedVocabulary {
    VocabularyView view;
    std::string voiceCallMatch;
    std::vector<std::string> voiceCmdMatch, voiceObjMatch, voiceAdvMatch;
    std::string error;
};

// ReadVocabulary for language, its phrases prepared; a language kept as an
// error, or anything ReadVocabulary raises, becomes the prepared error.
// Costs one pass over the vocabulary.
std::shared_ptr<const PreparedVocabulary> PrepareVocabulary(const Json& vocabulary,
                                                            const Setting<std::string>& language);

// Problems of a loaded vocabulary document, one readable sentence each:
// member types, system-name lists shorter than their spoken-word lists,
// empty delimiters, and a missing section for the configured language.
std::vector<std::string> CheckVocabulary(const Json& vocabulary, const Json& configuredLang);

// CheckVocabulary's problem for a language without a section, or "" when
// the section is there or no vocabulary is loaded.
std::string LanguageSectionProblem(const Json& vocabulary, const std::string& lang);

}  // namespace kova
