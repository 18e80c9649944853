#pragma once
// What the engine takes from the server's answer: its status first, then
// the "text" of its JSON body.
//
// Pure functions; called by the transcription client on the thread that
// ran the exchange.
#include <cstddef>
#include <string>

namespace kova {

// The longest text a reply may carry: what the published text buffer holds
// (2000 bytes with its NUL). The parsers are given no more, and the text a
// host reads is always the text that was parsed (less its "%" signs).
inline constexpr std::size_t kMaxRecognisedTextBytes = 1999;

// Raises, naming the server ("127.0.0.1:8089"), when the status is not 2xx:
// the status, its reason, and the body's first bytes when they are text.
void CheckReplyStatus(const std::string& server, unsigned status, const std::string& reason, const std::string& body);

// The body must be one JSON value (strictly: nothing but white space around
// it) that is an object (or null) with one string "text" of at most
// kMaxRecognisedTextBytes and no NUL. Raises, naming the server and what was
// wrong (not JSON, with the JSON library's message; no "text" string, with
// what was found; two "text" members, where the library would keep the last
// without a word; a NUL, which would cut what a host reads short of what was
// parsed; a text too long to publish whole), and refuses nesting deeper
// than 64 levels before the library builds it.
std::string TextFromReply(const std::string& body, const std::string& server = "the server");

}  // namespace kova
