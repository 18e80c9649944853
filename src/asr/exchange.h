#pragma once
// The two ways one request travels (plain HTTP, or inside TLS), each built
// in a file of its own. Both return 0 once the reply's "text" is in text
// (-1 when the connection then failed to shut down) and throw, naming the
// step, host and port, before that.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

#include "common/messages.h"

namespace kova {

struct Wire;
class FailCount;

namespace exchange {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

int OverPlainHttp(const Messages& out, Wire& wire, FailCount* faults, Request& request, std::string& text);

// Verifies the server against caFile (or the system's store when empty)
// and the name or address it was asked for; never falls back to plain HTTP.
int OverTls(const Messages& out, Wire& wire, FailCount* faults, const std::string& caFile, Request& request,
            std::string& text);

}  // namespace exchange
}  // namespace kova
