#pragma once
// Making a result fit the fixed buffers a host reads, without ever handing
// it broken text: cuts fall on UTF-8 character boundaries, and a command
// string stays valid JSON.
//
// Pure functions; called by the recognition worker.
#include <cstddef>
#include <string>

namespace kova {

// text cut to at most maxBytes, at a character boundary.
std::string FitUtf8(const std::string& text, std::size_t maxBytes);

// command (compact JSON, or "null") at most maxBytes long: while it is too
// long, its longest string value is shortened at a character boundary.
std::string FitCommand(const std::string& command, std::size_t maxBytes);

// Copies text, cut to fit, into a buffer of size bytes with its NUL.
void CopyToBuffer(char* buffer, std::size_t size, const std::string& text);

}  // namespace kova
