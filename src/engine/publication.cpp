/*
 * Cuts text and command strings to a byte limit before they reach a host's buffer. FitCommand
 * shortens values inside the parsed JSON and borrows FitUtf8 for each cut. CopyToBuffer knows
 * nothing of JSON, so an overlong command has to pass through FitCommand first.
 */
#include "engine/publication.h"

#include <cstring>
#include <iterator>

#include "common/json.h"

namespace kova {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string FitUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[cut] is the first byte left out: for a two-byte character and a limit of 1 it is a
    // continuation byte, so cut falls to 0.
    std::size_t cut = maxBytes;
    while (cut > 0 && IsContinuationByte(text[cut])) --cut;
    return text.substr(0, cut);
}

std::string FitCommand(const std::string& command, std::size_t maxBytes) {
    if (command.size() <= maxBytes) return command;
    Json object = Json::parse(command);
    std::string text = command;
    while (text.size() > maxBytes && object.is_object() && !object.empty()) {
        std::string* longest = nullptr;
        for (Json& value : object) {
            if (value.is_string() && (!longest || value.get_ref<std::string&>().size() > longest->size())) {
                longest = &value.get_ref<std::string&>();
            }
        }
        if (longest && !longest->empty()) {
            // With an excess of 50 and a longest value of 30 bytes, the value is emptied and the
            // next pass looks for the remaining 20 elsewhere.
            const std::size_t excess = text.size() - maxBytes;
            *longest = FitUtf8(*longest, longest->size() > excess ? longest->size() - excess : 0);
        } else {
            // Only the member names are left to give: drop the last member.
            object.erase(std::prev(object.end()).key());
        }
        text = object.dump();
    }
    return text;
}

void CopyToBuffer(char* buffer, std::size_t size, const std::string& text) {
    // size must be at least 1, since 0 would wrap around here.
    const std::string fitted = FitUtf8(text, size - 1);
    std::memcpy(buffer, fitted.data(), fitted.size());
    buffer[fitted.size()] = '\0';
}

}  // namespace kova
