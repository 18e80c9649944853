#pragma once
// Runs a command parser against a vocabulary from tests/data and records
// what it said.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "command/command_parser.h"
#include "common/json.h"
#include "common/messages.h"
#include "common/setting.h"
#include "support/recording_console.h"

namespace kova::test {

inline Json LoadJson(const std::string& name) {
    std::ifstream in(std::string(KOVA_TEST_DATA) + "/" + name);
    if (!in) ADD_FAILURE() << "missing fixture tests/data/" << name;
    return Json::parse(in);
}

// The vocabulary and the recognition language a parse reads, owned by the
// test as an engine owns its own.
struct ParserInput {
    // Installs a vocabulary and the configuration's "lang" value, read the
    // way an engine reads it (a value that is not a string fails parses).
    void Use(const Json& v, const Json& lang) {
        vocabulary = v;
        language = Setting<std::string>::From(lang);
    }
    Json vocabulary;
    Setting<std::string> language;
};

struct Parsed {
    int result;
    std::string command;
    std::string out;
    std::string err;
};

using Parser = int (*)(const ParseContext&, std::string&, std::string);

inline Parsed RunParser(Parser parser, const ParserInput& input, const std::string& text,
                        const std::string& previous = "previous") {
    Parsed p{0, previous, "", ""};
    RecordingConsole console;
    const Messages messages(SystemSeconds, "log", console);
    p.result = parser(ParseContext{input.vocabulary, input.language, messages}, p.command, text);
    p.out = console.Out();
    p.err = console.StandardError();
    return p;
}

struct Row {
    const char* text;
    const char* command;
};

// Each text parses to its command, printed and returned alike.
template <std::size_t N>
void ExpectCommands(Parser parser, const ParserInput& input, const Row (&rows)[N]) {
    for (const Row& row : rows) {
        const Parsed p = RunParser(parser, input, row.text);
        EXPECT_EQ(p.result, 0) << row.text;
        EXPECT_EQ(p.command, row.command) << "text: \"" << row.text << "\"";
        EXPECT_EQ(p.out, std::string("KOVA: cmd: ") + row.command + "\n") << row.text;
        EXPECT_EQ(p.err, "") << row.text;
    }
}

}  // namespace kova::test
