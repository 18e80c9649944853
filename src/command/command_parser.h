#pragma once
// The two command parsers: recognised text in, command string out.
//
// Both take the vocabulary prepared for the utterance's language (so a
// language change takes effect with the next utterance), write "KOVA: cmd: " and the
// command string to standard output on success and return 0, assigning the
// command string to command. On any failure (a vocabulary member missing or
// of the wrong type, a system-name list shorter than its spoken list, text
// that cannot be written as JSON, memory) they write "exception: " and the
// reason to the error log, leave command unchanged and return -1. Nothing is
// thrown out of them. They run on the recognition worker's thread.
#include <memory>
#include <string>
#include <utility>

#include "command/vocabulary.h"
#include "common/json.h"
#include "common/messages.h"
#include "common/setting.h"

namespace kova {

// Which parser an engine uses, chosen once from its vocabulary file's name.
enum class ParserKind { Default, Clinic };

// What a parse reads: the engine's vocabulary, prepared for its recognition
// language (an error kept there fails the parse), and where its lines go.
//
// A parse costs time linear in the text for a given vocabulary, and linear
// in the vocabulary's phrases for a given text. The engine hands the
// parsers at most the 1999 bytes a published result holds (a longer reply
// is a server error), so a parse is bounded whatever the server sends.
struct ParseContext {
    ParseContext(std::shared_ptr<const PreparedVocabulary> vocabulary, const Messages& messages)
        : vocabulary(std::move(vocabulary)), messages(messages) {}
    // Prepares the vocabulary for this context alone (tools, tests).
    ParseContext(const Json& vocabulary, const Setting<std::string>& language, const Messages& messages)
        : ParseContext(PrepareVocabulary(vocabulary, language), messages) {}

    std::shared_ptr<const PreparedVocabulary> vocabulary;
    const Messages& messages;
};

// The default parser: with dictation (the fifth command) and the
// acquisition fix-up of the finished command string.
int ParseCommand(const ParseContext& context, std::string& command, std::string text);

// The clinic parser: Korean ordinals become digits, an object named
// "Patient" also yields the patient's name; no dictation, no fix-up.
int ParseClinicCommand(const ParseContext& context, std::string& command, std::string text);

// The parser of the given kind.
int ParseWith(ParserKind kind, const ParseContext& context, std::string& command, std::string text);

}  // namespace kova
