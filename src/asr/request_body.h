#pragma once
// The JSON body of a transcription request.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/documents.h"

namespace kova {

// {"pcmorfile": Base64 of pcm, "type": "pcm", "language": config's "lang",
//  "initialPrompt": the language section's "UserCtx" (any type; null when
//  the section or member is missing)}, compact, UTF-8 written raw. Raises the
// JSON library's errors for a "lang" that is not a string, a vocabulary or
// section that is not an object, or text that is not valid UTF-8. Reads the
// documents without adding members to them.
std::string BuildRequestBody(const uint8_t* pcm, std::size_t length, const Json& config, const Json& vocabulary);

}  // namespace kova
