#pragma once
// What the shipped command parser would make of a result, for sessions
// whose words are known: NAME.words, one line per phrase, its pieces between
// the pauses of NAME.pauses separated by '|', as a recogniser would write
// them (numbers as digits; bench/phrase_words.py writes them for the
// synthetic noisy-room sessions). A result's text is the pieces it holds at
// least half of, in order, as if the recogniser were never wrong; it holds a
// command when the parser's command is not empty. The judge of a join that
// a real engine would use, beside the truth's best case. Used by the quality
// tool's --join-window mode.
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command/command_parser.h"
#include "command/vocabulary.h"
#include "common/json.h"
#include "common/messages.h"
#include "common/setting.h"
#include "segmentation_quality.h"
#include "support/silent_console.h"

namespace kova::quality {

struct SpokenPiece {
    Span span;
    std::string words;
};

// The pieces of a session's phrases, in order: each phrase cut at the
// pauses inside it (NAME.pauses), each piece with its words (NAME.words).
inline std::vector<SpokenPiece> ReadSpokenPieces(const std::string& wordsBase, const std::string& sessionBase,
                                                 const std::vector<Span>& truth) {
    std::ifstream words(wordsBase + ".words"), pauses(sessionBase + ".pauses");
    if (!words) throw std::runtime_error("no words file " + wordsBase + ".words");
    if (!pauses) throw std::runtime_error("no pauses file " + sessionBase + ".pauses");
    const std::string base = wordsBase;
    std::vector<SpokenPiece> pieces;
    for (const Span& phrase : truth) {
        std::string said, paused;
        if (!std::getline(words, said)) throw std::runtime_error(base + ".words: fewer lines than phrases");
        std::getline(pauses, paused);
        std::vector<std::string> parts;
        std::istringstream split(said);
        for (std::string part; std::getline(split, part, '|');) parts.push_back(part);
        std::vector<double> edges{phrase.start};
        std::istringstream values(paused);
        for (double v; values >> v;) edges.push_back(v);
        edges.push_back(phrase.end);
        if (edges.size() != 2 * parts.size()) {
            throw std::runtime_error(base + ".words: a phrase's pieces differ from its pauses in " + sessionBase +
                                     ".pauses");
        }
        for (std::size_t k = 0; k < parts.size(); ++k) pieces.push_back({{edges[2 * k], edges[2 * k + 1]}, parts[k]});
    }
    return pieces;
}

class ParsedResults {
public:
    ParsedResults(const Json& vocabulary, const std::string& language)
        : messages(SystemSeconds, "log", console), context(PrepareVocabulary(vocabulary, language), messages) {}

    // The recognised text of u: the words of the pieces it holds at least
    // half of.
    static std::string TextOf(const std::vector<SpokenPiece>& pieces, const Span& u) {
        std::string text;
        for (const SpokenPiece& p : pieces) {
            if (Overlap(u, p.span) >= 0.5 * (p.span.end - p.span.start)) text += (text.empty() ? "" : " ") + p.words;
        }
        return text;
    }

    bool HoldsCommand(const std::vector<SpokenPiece>& pieces, const Span& u) const {
        std::string command;
        return ParseCommand(context, command, TextOf(pieces, u)) == 0 && command != "null";
    }

private:
    test::SilentConsole console;  // the parser says every command
    const Messages messages;
    const ParseContext context;
};

}  // namespace kova::quality
