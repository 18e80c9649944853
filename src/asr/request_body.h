#pragma once
// The JSON body of a transcription request.
//
// Pure function; called by the transcription client on whichever thread
// runs the exchange (the recognition worker, or the host's for a probe).
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json.h"

namespace kova {

// {"pcmorfile": Base64 of pcm, "type": "pcm", "language": lang,
//  "initialPrompt": the language section's "UserCtx" (any type; null when
//  the section or member is missing)}, compact, UTF-8 written raw. Raises the
// JSON library's errors for a vocabulary or section that is not an object,
// or text that is not valid UTF-8. Reads the vocabulary without adding
// members to it.
std::string BuildRequestBody(const uint8_t* pcm, std::size_t length, const std::string& lang,
                             const Json& vocabulary);

}  // namespace kova
