/*
 * Maps each stream choice to a standard C++ stream, then writes and flushes it at once, so a line
 * does not wait in a buffer.
 */
#include "common/console.h"

#include <iostream>

namespace kova {

namespace {

std::ostream& Of(Stream stream) { return stream == Stream::Out ? std::cout : stream == Stream::Err ? std::cerr : std::clog; }

}  // namespace

void Console::Write(Stream stream, std::string_view text) noexcept {
    std::ostream& out = Of(stream);
    // A stream set to throw on failure would otherwise end the process, as the function is
    // noexcept.
    try {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
    } catch (...) {
        // A console that cannot be written loses the line, nothing else.
    }
}

void Console::WriteLine(Stream stream, std::string_view line) noexcept {
    std::ostream& out = Of(stream);
    try {
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        out.put('\n');
        out.flush();
    } catch (...) {
        // As above.
    }
}

Console& StandardConsole() {
    // Built on first use, once even when threads race.
    static Console console;
    return console;
}

}  // namespace kova
