// Parsing one typical ten-word utterance against a vocabulary of 100 entries
// per list, for both parsers. The parsers read the vocabulary afresh at every
// call, so this includes that read.
#include <benchmark/benchmark.h>

#include <string>

#include "command/command_parser.h"
#include "common/json.h"
#include "common/messages.h"
#include "support/silent_console.h"

namespace {

kova::Json MakeVocabulary(const char* patientWord) {
    using kova::Json;
    Json sysCmd = Json::array(), sysObj = Json::array(), sysAdv = Json::array();
    Json voiceCmd = Json::array(), voiceObj = Json::array(), voiceAdv = Json::array();
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i);
        sysCmd.push_back("Command" + n);
        voiceCmd.push_back("COMMAND WORD " + n + "X");
        sysObj.push_back(i == 50 ? std::string("Patient") : "Object" + n);
        voiceObj.push_back(i == 50 ? std::string(patientWord) : "OBJECT WORD " + n + "Y");
        sysAdv.push_back("Modifier" + n);
        voiceAdv.push_back("MODIFIER " + n + "Z");
    }
    voiceCmd[10] = "OPEN";
    voiceObj[20] = "CHART";
    voiceAdv[30] = "UP";
    return Json{{"user", "bench"},     {"SysCall", "Call"}, {"SysCmd", sysCmd},
                {"SysObj", sysObj},    {"SysAdv", sysAdv},
                {"en", {{"VoiceCall", "HELLO ASSISTANT"}, {"VoiceDelim", "."}, {"VoiceCmd", voiceCmd},
                        {"VoiceObj", voiceObj}, {"VoiceAdv", voiceAdv}}}};
}

using Parser = int (*)(const kova::ParseContext&, std::string&, std::string);

void RunParser(benchmark::State& state, Parser parser, const std::string& text) {
    const kova::Json vocabulary = MakeVocabulary("PATIENT");
    const kova::Setting<std::string> language(std::string("en"));
    kova::test::SilentConsole console;  // the parsers say every command
    const kova::Messages messages(kova::SystemSeconds, "log", console);
    const kova::ParseContext context{vocabulary, language, messages};
    std::string command;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser(context, command, text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetLabel(command);
}

void BM_ParseCommand(benchmark::State& state) {
    RunParser(state, kova::ParseCommand, "Hello assistant, open the chart of patient seven. Move it up 3!");
}
BENCHMARK(BM_ParseCommand);

void BM_ParseClinicCommand(benchmark::State& state) {
    RunParser(state, kova::ParseClinicCommand, "Hello assistant, open the chart of john patient. Move it up 3!");
}
BENCHMARK(BM_ParseClinicCommand);

}  // namespace

BENCHMARK_MAIN();
