#include "asr/request_body.h"

#include "common/base64.h"

namespace kova {

std::string BuildRequestBody(const uint8_t* pcm, std::size_t length, const std::string& lang,
                             const Json& vocabulary) {
    Json body = Json::object();
    body["pcmorfile"] = Base64Encode(pcm, length);
    body["type"] = "pcm";
    body["language"] = lang;
    body["initialPrompt"] = MemberOrNull(MemberOrNull(vocabulary, lang), "UserCtx");
    return body.dump();
}

}  // namespace kova
