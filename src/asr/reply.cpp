#include "asr/reply.h"

#include <stdexcept>

#include "common/json.h"

namespace kova {
namespace {

// A reply is a flat object; anything nested deeper than this is refused
// before the JSON library builds (and later frees) a structure that deep.
constexpr int kMaxReplyDepth = 64;

void CheckReplyDepth(const std::string& body) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxReplyDepth) {
                throw std::runtime_error("the server's reply nests JSON deeper than " + std::to_string(kMaxReplyDepth) +
                                         " levels");
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

}  // namespace

std::string TextFromReply(const std::string& body) {
    CheckReplyDepth(body);
    Json reply = Json::parse(body);
    return reply["text"].get<std::string>();
}

}  // namespace kova
