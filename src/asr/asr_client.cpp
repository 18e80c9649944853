#include "asr/asr_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <chrono>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "asr/reply.h"
#include "asr/request_body.h"
#include "asr/tls.h"
#include "asr/transport.h"
#include "asr/wire.h"

namespace kova {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The user agent servers have always seen from this client; kept as text so
// it does not change with the Boost release the library is built with.
constexpr const char* kUserAgent = "Boost.Beast/347";

// After a complete reply over TLS, the client says goodbye (close_notify)
// and waits this long at most for the server's: the reply is already whole
// and authenticated, so a server that does not answer only costs this.
constexpr std::chrono::milliseconds kTlsGoodbyeWait(1000);

using Request = http::request<http::string_body>;
using Response = http::response<http::dynamic_body>;
using TlsStream = beast::ssl_stream<Transport>;

// A failed step, with the system's message and code and nothing of where in
// the networking library it was noticed (the library's own text names its
// source files and functions): "connect with 127.0.0.1:8089: Connection
// refused (111)".
[[noreturn]] void Fail(const char* step, const Wire& wire, const beast::error_code& ec) {
    throw std::runtime_error(std::string(step) + " with " + wire.host + ":" + wire.port + ": " + ec.message() + " (" +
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
    tcp::resolver::results_type endpoints;
    beast::error_code ec;
    if (transport.Fail(ec)) Fail("resolve", wire, ec);
    ec = wire.Step(transport.socket(), kExchange, [&](auto handler) {
        wire.resolver.async_resolve(wire.host, wire.port,
                                    [&endpoints, handler](beast::error_code e, tcp::resolver::results_type found) {
                                        endpoints = std::move(found);
                                        handler(e);
                                    });
    });
    if (ec) Fail("resolve", wire, ec);
    ec = wire.Step(transport.socket(), kExchange, [&](auto handler) { transport.async_connect(endpoints, handler); });
    if (ec) Fail("connect", wire, ec);
    if constexpr (kTls) {
        ec = wire.Step(transport.socket(), "the TLS handshake", [&](auto handler) {
            stream.async_handshake(asio::ssl::stream_base::client, handler);
        });
        if (ec) {
            throw std::runtime_error("TLS handshake with " + wire.host + ":" + wire.port + ": " +
                                     HandshakeFailure(ec, stream.native_handle()));
        }
    }
    ec = wire.Step(transport.socket(), kExchange, [&](auto handler) { http::async_write(stream, request, handler); });
    if (ec) Fail("write", wire, ec);
    beast::flat_buffer buffer;
    Response response;
    ec = wire.Step(transport.socket(), kExchange, [&](auto handler) { http::async_read(stream, buffer, response, handler); });
    if (ec) Fail("read", wire, ec);

    text = TextFromReply(beast::buffers_to_string(response.body().data()));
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

}  // namespace

AsrClient::AsrClient(const UtteranceBuffer& utterance, const Json& vocabulary, const Messages& messages)
    : utterance(utterance), vocabulary(vocabulary), messages(messages) {}

std::string AsrClient::BuildRequestBody(const AsrSettings& settings, int32_t length) const {
    if (length < 0 || static_cast<std::size_t>(length) > utterance.Capacity()) {
        throw std::out_of_range("utterance length " + std::to_string(length) + " outside 0.." +
                                std::to_string(utterance.Capacity()));
    }
    const std::string& language = settings.language.Get();
    std::lock_guard<std::mutex> lock(utterance.Lock());
    return kova::BuildRequestBody(utterance.Data(), static_cast<std::size_t>(length), language, vocabulary);
}

std::string AsrClient::LastText() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lastText;
}

int AsrClient::Transcribe(const AsrSettings& settings, int32_t length, std::string* text) {
    try {
        std::string received;
        const int result = Exchange(settings, BuildRequestBody(settings, length), received);
        if (text) *text = std::move(received);
        return result;
    } catch (const std::exception& e) {
        messages.Say(Stream::Log, std::string("exception: ") + e.what());
        return -1;
    }
}

int AsrClient::Exchange(const AsrSettings& settings, const std::string& body, std::string& text) {
    const std::string& host = settings.host.Get();
    const std::string& port = settings.port.Get();
    const double timeoutSeconds = settings.timeoutSec.Get();
    const bool tls = settings.tls.Get();
    const std::chrono::milliseconds timeout(static_cast<int64_t>(timeoutSeconds * 1000.0 + 0.5));
    Wire wire(host, port, timeoutSeconds, timeout);

    Request request{http::verb::post, "/transcribe", 11};
    request.set(http::field::host, host + ":" + port);
    request.set(http::field::user_agent, kUserAgent);
    request.set(http::field::content_type, "application/json");
    request.set(http::field::accept, "*/*");
    request.set(http::field::content_length, std::to_string(body.size()));
    request.set(http::field::connection, "close");
    request.body() = body;
    // Sets Content-Length again, which moves it to the end of the header:
    // servers see it last and once, and never a chunked coding.
    request.prepare_payload();

    int result;
    if (tls) {
        // Same request bytes, inside TLS; no path leads back to plain HTTP.
        asio::ssl::context context = MakeTlsContext(settings.caFile.Get());
        TlsStream stream(wire.ioc, context);
        stream.next_layer().SetFaults(faults);
        ExpectServer(stream.native_handle(), host);
        result = Converse(messages, wire, stream, stream.next_layer(), request, text);
    } else {
        Transport stream(wire.ioc);
        stream.SetFaults(faults);
        result = Converse(messages, wire, stream, stream, request, text);
    }
    std::lock_guard<std::mutex> lock(mutex);
    lastText = text;
    return result;
}

}  // namespace kova
