#pragma once
// The JSON document type of the configuration, the vocabulary and the
// server's replies, and a lookup that never changes a document. Used by
// every layer on any thread; the functions keep no state.
#include <string>

#include <nlohmann/json.hpp>

namespace kova {

// Insertion-ordered, so a rewritten configuration keeps the member order the
// user wrote.
using Json = nlohmann::ordered_json;

// The member key of object, or null when absent; like a lookup by name but
// without adding the member. Raises the library's type error when object is
// neither an object nor null.
const Json& MemberOrNull(const Json& object, const std::string& key);

}  // namespace kova
