#include "asr/request_body.h"

#include "common/base64.h"

namespace kova {

// Written part by part instead of through a JSON object: the Base64 text
// (up to 851200 characters) needs no escaping, and a JSON object would copy
// it and check each of its characters while serialising. The two values
// that can need escaping are serialised by the JSON library, so the bytes
// are those of the object's compact dump.
std::string BuildRequestBody(const uint8_t* pcm, std::size_t length, const std::string& lang,
                             const Json& vocabulary) {
    static constexpr char kHead[] = "{\"pcmorfile\":\"";
    static constexpr char kType[] = "\",\"type\":\"pcm\",\"language\":";
    static constexpr char kPrompt[] = ",\"initialPrompt\":";
    const std::string language = Json(lang).dump();
    const std::string prompt = MemberOrNull(MemberOrNull(vocabulary, lang), "UserCtx").dump();
    std::string body;
    body.reserve(sizeof kHead + (length + 2) / 3 * 4 + sizeof kType + language.size() + sizeof kPrompt +
                 prompt.size() + 1);
    body += kHead;
    Base64EncodeAppend(pcm, length, body);
    body += kType;
    body += language;
    body += kPrompt;
    body += prompt;
    body += '}';
    return body;
}

}  // namespace kova
