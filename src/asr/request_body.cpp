#include "asr/request_body.h"

#include "common/base64.h"
#include "command/vocabulary.h"

namespace kova {

std::string BuildRequestBody(const uint8_t* pcm, std::size_t length, const Json& config, const Json& vocabulary) {
    Json body = Json::object();
    body["pcmorfile"] = Base64Encode(pcm, length);
    body["type"] = "pcm";
    const std::string lang = MemberOrNull(config, "lang").get<std::string>();
    body["language"] = lang;
    body["initialPrompt"] = MemberOrNull(MemberOrNull(vocabulary, lang), "UserCtx");
    return body.dump();
}

}  // namespace kova
