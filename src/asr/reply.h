#pragma once
// What the engine takes from the server's reply body.
//
// Pure function; called by the transcription client on the thread that
// ran the exchange.
#include <string>

namespace kova {

// The body must be one JSON value (strictly: nothing but white space around
// it) that is an object (or null) with a string "text". Raises the JSON
// library's errors otherwise, and refuses nesting deeper than 64 levels
// before the library builds it.
std::string TextFromReply(const std::string& body);

}  // namespace kova
