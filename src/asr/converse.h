#pragma once
// One exchange on its connection, written once for both transports: resolve,
// connect, (TLS handshake,) write, read, (goodbye,) shut down. Included only
// by the two files that instantiate it, one per transport, so the two
// instantiations (the heaviest code of the library to compile) build side by
// side.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <sstream>
#include <vector>
#include <chrono>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "asr/exchange.h"
#include "asr/exchange_failure.h"
#include "asr/reply.h"
#include "asr/tls.h"
#include "asr/transport.h"
#include "asr/wire.h"
#include "common/messages.h"
#include "platform/name_lookup.h"
#include "platform/thread.h"

namespace kova::exchange {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// After a complete reply over TLS, the client says goodbye (close_notify)
// and waits this long at most for the server's: the reply is already whole
// and authenticated, so a server that does not answer only costs this.
constexpr std::chrono::milliseconds kTlsGoodbyeWait(1000);

using Response = http::response<http::dynamic_body>;
using TlsStream = beast::ssl_stream<Transport>;

// A failed step, with the system's message and code and nothing of where in
// the networking library it was noticed (the library's own text names its
// source files and functions): "connect with 127.0.0.1:8089: Connection
// refused (111)".
// A reply the HTTP parser refuses (too large, malformed) is the server's
// error; anything else on the way (refused, reset, closed) is a server that
// could not be reached.
[[noreturn]] inline void Fail(const char* step, const Wire& wire, const beast::error_code& ec) {
    const bool refusedReply = ec.category() == http::make_error_code(http::error::bad_version).category();
    throw ExchangeFailure(refusedReply ? ExchangeFailureKind::ServerError : ExchangeFailureKind::Unreachable,
                          std::string(step) + " with " + wire.host + ":" + wire.port + ": " + ec.message() + " (" +
                              std::to_string(ec.value()) + ")");
}

// Resolve, connect, (handshake,) write, read, shut down: one request on one
// connection. stream is the transport the HTTP messages travel on,
// transport the TCP stream beneath it (the same object for plain HTTP).
// Returns only once a reply's "text" is in text (0, or -1 when the
// connection then failed to shut down); throws before that.
template <typename Http>
int Converse(const Messages& out, Wire& wire, Http& stream, Transport& transport, Request& request,
             std::string& text) {
    constexpr bool kTls = std::is_same_v<Http, TlsStream>;
    constexpr const char* kExchange = "the transcription exchange";
    std::vector<tcp::endpoint> endpoints;
    beast::error_code ec;
    if (transport.Fail(ec)) Fail("resolve", wire, ec);
    // A numeric address and port (what configurations name) need no lookup:
    // they are converted here, on this thread.
    const auto numeric = wire.resolver.resolve(wire.host, wire.port,
                                               tcp::resolver::numeric_host | tcp::resolver::numeric_service, ec);
    if (!ec) {
        for (const auto& entry : numeric) endpoints.push_back(entry.endpoint());
    } else {
        // A name goes to the system's resolver under this exchange's own
        // deadline and cancellation: asio's resolver would wait for the
        // system's lookup however long it takes, whatever the deadline.
        std::vector<platform::FoundAddress> found;
        std::string error;
        switch (platform::LookUpName(wire.host, wire.port, wire.deadline, &wire.cancel, found, error)) {
            case platform::LookupStatus::Found: break;
            case platform::LookupStatus::Failed:
                throw ExchangeFailure(ExchangeFailureKind::Unreachable,
                                      "resolve with " + wire.host + ":" + wire.port + ": " + error);
            case platform::LookupStatus::TimedOut: {
                std::ostringstream message;
                message << "the name lookup of " << wire.host << " timed out after " << wire.timeoutSeconds << " s";
                throw ExchangeFailure(ExchangeFailureKind::TimedOut, message.str());
            }
            case platform::LookupStatus::Cancelled: Wire::ThrowCancelled("the name lookup", wire.host);
        }
        for (const auto& address : found) {
            const auto parsed = asio::ip::make_address(address.address, ec);
            if (!ec) endpoints.emplace_back(parsed, address.port);
        }
        if (endpoints.empty()) {
            throw ExchangeFailure(ExchangeFailureKind::Unreachable,
                                  "resolve with " + wire.host + ":" + wire.port + ": no address found");
        }
    }
    ec = wire.Step(transport.socket(), kExchange, [&](auto handler) { transport.async_connect(endpoints, handler); });
    if (ec) Fail("connect", wire, ec);
    if constexpr (kTls) {
        ec = wire.Step(transport.socket(), "the TLS handshake", [&](auto handler) {
            stream.async_handshake(asio::ssl::stream_base::client, handler);
        });
        if (ec) {
            throw ExchangeFailure(ExchangeFailureKind::Unreachable, "TLS handshake with " + wire.host + ":" +
                                                                        wire.port + ": " +
                                                                        HandshakeFailure(ec, stream.native_handle()));
        }
    }
    ec = wire.Step(transport.socket(), kExchange, [&](auto handler) { http::async_write(stream, request, handler); });
    if (ec) Fail("write", wire, ec);
    wire.sentMs = platform::ElapsedMs();
    beast::flat_buffer buffer;
    Response response;
    ec = wire.Step(transport.socket(), kExchange, [&](auto handler) { http::async_read(stream, buffer, response, handler); });
    if (ec) Fail("read", wire, ec);
    wire.replyMs = platform::ElapsedMs();

    // The status first: an error page that happens to hold a "text" is
    // still an error, never a command.
    const std::string body = beast::buffers_to_string(response.body().data());
    const std::string server = wire.host + ":" + wire.port;
    CheckReplyStatus(server, response.result_int(), std::string(response.reason()), body);
    text = TextFromReply(body, server);
    out.Say(Stream::Out, "KOVA: text: " + text);

    if constexpr (kTls) {
        // Whatever the goodbye meets (no answer, a server that closed
        // first) changes nothing about the reply in hand.
        Wire::Outcome goodbye;
        const auto until = std::min(wire.deadline, std::chrono::steady_clock::now() + kTlsGoodbyeWait);
        wire.Run(goodbye, until, [&](auto handler) { stream.async_shutdown(handler); });
        if (!goodbye.done) {
            beast::error_code ignored;
            transport.socket().cancel(ignored);
            wire.Drain();
        }
    }
    transport.socket().shutdown(tcp::socket::shutdown_both, ec);
    if (ec && ec != beast::errc::not_connected) {
        out.Say(Stream::Log, "error: " + ec.message());
        return -1;
    }
    return 0;
}

}  // namespace kova::exchange
