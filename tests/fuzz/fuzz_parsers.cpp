// A vocabulary and a recognised text (split at the first NUL byte) through
// both command parsers: the result is -1, or 0 with a command string that is
// "null" or a JSON object whose values are all strings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "command/command_parser.h"
#include "common/json.h"
#include "common/messages.h"
#include "support/silent_console.h"

namespace {

void Check(int result, const std::string& command) {
    if (result != 0) return;
    if (command == "null") return;
    const kova::Json parsed = kova::Json::parse(command);  // must parse back
    if (!parsed.is_object() || parsed.empty()) std::abort();
    for (const auto& value : parsed) {
        if (!value.is_string()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static kova::test::SilentConsole console;  // the parsers say every command
    static const kova::Messages messages(kova::SystemSeconds, "log", console);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    if (split == std::string::npos) return 0;
    kova::Json vocabulary;
    try {
        vocabulary = kova::Json::parse(input.substr(0, split));
    } catch (const std::exception&) {
        return 0;
    }
    const kova::Setting<std::string> language(std::string("en"));
    const kova::ParseContext context{vocabulary, language, messages};
    const std::string text = input.substr(split + 1);
    std::string command = "before";
    Check(kova::ParseCommand(context, command, text), command);
    command = "before";
    Check(kova::ParseClinicCommand(context, command, text), command);
    return 0;
}
