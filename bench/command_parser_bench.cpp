// The command parsers' cost as the vocabulary and the text grow: one typical
// utterance against 10 to 30,000 vocabulary phrases (a clinic's patient
// names grow the object list), and 1 to 160 kB of text against 300 phrases,
// for both parsers. Bytes processed are the text's; a linear parser keeps
// the bytes per second of the text rows level, and the time of the
// vocabulary rows grows in step with the phrases.
//
// The vocabulary is prepared once, outside the timed loop, as the engine
// prepares it when it is built; BM_PrepareVocabulary is that one pass.
//
// The texts are commands a server could return: words, numbers, the
// delimiter between phrases, and in one family a dictation in every phrase
// (which keeps the whole recognised text).
#include <benchmark/benchmark.h>

#include <string>

#include "command/command_parser.h"
#include "common/json.h"
#include "common/messages.h"
#include "support/silent_console.h"

namespace {

// phrases spread over the three spoken lists; the command list keeps at
// least the five the default parser needs (the fifth is dictation).
kova::Json MakeVocabulary(int64_t phrases, const char* patientWord) {
    using kova::Json;
    const int64_t perList = std::max<int64_t>(phrases / 3, 6);
    Json sysCmd = Json::array(), sysObj = Json::array(), sysAdv = Json::array();
    Json voiceCmd = Json::array(), voiceObj = Json::array(), voiceAdv = Json::array();
    for (int64_t i = 0; i < perList; ++i) {
        const std::string n = std::to_string(i);
        sysCmd.push_back("Command" + n);
        voiceCmd.push_back("COMMAND WORD " + n + "X");
        sysObj.push_back(i == 3 ? std::string("Patient") : "Object" + n);
        voiceObj.push_back(i == 3 ? std::string(patientWord) : "OBJECT WORD " + n + "Y");
        sysAdv.push_back("Modifier" + n);
        voiceAdv.push_back("MODIFIER " + n + "Z");
    }
    voiceCmd[0] = "OPEN";
    voiceCmd[4] = "ENTER THE FOLLOWING";
    voiceObj[1] = "CHART";
    voiceAdv[2] = "UP";
    return Json{{"user", "bench"},     {"SysCall", "Call"}, {"SysCmd", sysCmd},
                {"SysObj", sysObj},    {"SysAdv", sysAdv},
                {"en", {{"VoiceCall", "HELLO ASSISTANT"}, {"VoiceDelim", "."}, {"VoiceCmd", voiceCmd},
                        {"VoiceObj", voiceObj}, {"VoiceAdv", voiceAdv}}}};
}

// piece repeated to bytes.
std::string Repeated(const std::string& piece, int64_t bytes) {
    std::string text;
    while (static_cast<int64_t>(text.size()) + static_cast<int64_t>(piece.size()) <= bytes) text += piece;
    return text;
}

using Parser = int (*)(const kova::ParseContext&, std::string&, std::string);

void RunParser(benchmark::State& state, Parser parser, const kova::Json& vocabulary, const std::string& text) {
    const kova::Setting<std::string> language(std::string("en"));
    kova::test::SilentConsole console;  // the parsers say every command
    const kova::Messages messages(kova::SystemSeconds, "log", console);
    // Prepared once, as the engine does when it is built.
    const kova::ParseContext context{kova::PrepareVocabulary(vocabulary, language), messages};
    std::string command;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser(context, command, text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["phrases"] = static_cast<double>(vocabulary["en"]["VoiceCmd"].size() * 3);
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

const char* const kUtterance = "Hello assistant, open the chart of patient seven. Move it up 3!";
const char* const kClinicUtterance = "Hello assistant, open the chart of john patient. Move it up 3!";
// One phrase of the long texts: a command, an object, a modifier, numbers.
const char* const kPhrase = "open the chart of patient 12 and move it up 3 please. ";
const char* const kDictationPhrase = "enter the following patient 12 is well. ";
// A server that joins everything into one phrase: words and numbers, no
// delimiter.
const char* const kNumbersPhrase = "bed 12 room 7 dose 250 ";
// As many numbers as a text can hold: one every third byte (digits with
// only spaces between them would be one number).
const char* const kManyNumbersPhrase = "7x ";

void BM_ParseCommandPhrases(benchmark::State& state) {
    RunParser(state, kova::ParseCommand, MakeVocabulary(state.range(0), "PATIENT"), kUtterance);
}
void BM_ParseClinicCommandPhrases(benchmark::State& state) {
    RunParser(state, kova::ParseClinicCommand, MakeVocabulary(state.range(0), "PATIENT"), kClinicUtterance);
}
BENCHMARK(BM_ParseCommandPhrases)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseClinicCommandPhrases)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);

void BM_PrepareVocabulary(benchmark::State& state) {
    const kova::Json vocabulary = MakeVocabulary(state.range(0), "PATIENT");
    const kova::Setting<std::string> language(std::string("en"));
    for (auto _ : state) benchmark::DoNotOptimize(kova::PrepareVocabulary(vocabulary, language));
    state.counters["phrases"] = static_cast<double>(vocabulary["en"]["VoiceCmd"].size() * 3);
}
BENCHMARK(BM_PrepareVocabulary)->Arg(10)->Arg(1000)->Arg(30000)->Unit(benchmark::kMicrosecond);

void BM_ParseCommandText(benchmark::State& state) {
    RunParser(state, kova::ParseCommand, MakeVocabulary(300, "PATIENT"), Repeated(kPhrase, state.range(0) * 1000));
}
void BM_ParseCommandDictationText(benchmark::State& state) {
    RunParser(state, kova::ParseCommand, MakeVocabulary(300, "PATIENT"),
              Repeated(kDictationPhrase, state.range(0) * 1000));
}
void BM_ParseCommandNumbersText(benchmark::State& state) {
    RunParser(state, kova::ParseCommand, MakeVocabulary(300, "PATIENT"), Repeated(kNumbersPhrase, state.range(0) * 1000));
}
void BM_ParseCommandManyNumbersText(benchmark::State& state) {
    RunParser(state, kova::ParseCommand, MakeVocabulary(300, "PATIENT"),
              Repeated(kManyNumbersPhrase, state.range(0) * 1000));
}
void BM_ParseClinicCommandText(benchmark::State& state) {
    RunParser(state, kova::ParseClinicCommand, MakeVocabulary(300, "PATIENT"), Repeated(kPhrase, state.range(0) * 1000));
}
BENCHMARK(BM_ParseCommandText)->Arg(1)->Arg(10)->Arg(20)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCommandDictationText)->Arg(1)->Arg(10)->Arg(20)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCommandNumbersText)->Arg(1)->Arg(10)->Arg(20)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCommandManyNumbersText)->Arg(1)->Arg(10)->Arg(20)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseClinicCommandText)->Arg(1)->Arg(10)->Arg(20)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
