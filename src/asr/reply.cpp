#include "asr/reply.h"

#include <stdexcept>

#include "asr/exchange_failure.h"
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
                throw ExchangeFailure(ExchangeFailureKind::ServerError, "the server's reply nests JSON deeper than " +
                                                                            std::to_string(kMaxReplyDepth) + " levels");
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// How much of a refusal's body is quoted: enough for a server's one-line
// reason.
constexpr std::size_t kQuotedBodyBytes = 120;

// The body's first bytes on one line, when they are printable text; empty
// when the body is binary.
std::string QuotedBody(const std::string& body) {
    std::string quoted;
    for (const char c : body.substr(0, kQuotedBodyBytes)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r' || c == '\t') {
            if (!quoted.empty() && quoted.back() != ' ') quoted += ' ';
        } else if (u < 0x20 || u == 0x7f) {
            return "";  // not text
        } else {
            quoted += c;
        }
    }
    while (!quoted.empty() && quoted.back() == ' ') quoted.pop_back();
    if (body.size() > kQuotedBodyBytes) quoted += "...";
    return quoted;
}

// text, when it is the reply's only "text", holds no NUL and fits what a
// host is given.
std::string CheckedText(std::string text, int textMembers, const std::string& server) {
    std::string wrong;
    if (textMembers != 1) {
        wrong = std::to_string(textMembers) + " \"text\" members";
    } else if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
        wrong = "a \"text\" holding a NUL at byte " + std::to_string(nul);
    } else if (text.size() > kMaxRecognisedTextBytes) {
        wrong = "a \"text\" of " + std::to_string(text.size()) + " bytes, more than the " +
                std::to_string(kMaxRecognisedTextBytes) + " a result holds";
    } else {
        return text;
    }
    throw ExchangeFailure(ExchangeFailureKind::ServerError, "the server " + server + " answered with " + wrong);
}

}  // namespace

void CheckReplyStatus(const std::string& server, unsigned status, const std::string& reason, const std::string& body) {
    if (status >= 200 && status <= 299) return;
    std::string line = "the server " + server + " answered " + std::to_string(status);
    if (!reason.empty()) line += " " + reason;
    const std::string quoted = QuotedBody(body);
    if (!quoted.empty()) line += ": " + quoted;
    throw ExchangeFailure(ExchangeFailureKind::ServerError, line);
}

std::string TextFromReply(const std::string& body, const std::string& server) {
    CheckReplyDepth(body);
    Json reply;
    // The top level's "text" members, counted as the library reads them.
    int textMembers = 0;
    const Json::parser_callback_t countText = [&textMembers](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && parsed == "text") ++textMembers;
        return true;
    };
    try {
        reply = Json::parse(body, countText);
    } catch (const Json::parse_error& e) {
        throw ExchangeFailure(ExchangeFailureKind::ServerError,
                              "the server " + server + " answered with a body that is not JSON: " + e.what());
    }
    std::string found;
    if (!reply.is_object()) {
        found = std::string("a JSON ") + reply.type_name();
    } else if (!reply.contains("text")) {
        found = "no \"text\"";
    } else if (!reply["text"].is_string()) {
        found = std::string("\"text\" as ") + reply["text"].type_name();
    } else {
        return CheckedText(reply["text"].get<std::string>(), textMembers, server);
    }
    throw ExchangeFailure(ExchangeFailureKind::ServerError,
                          "the server " + server + " answered without a \"text\" string (found " + found + ")");
}

}  // namespace kova
