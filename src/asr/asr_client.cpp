#include "asr/asr_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "asr/reply.h"
#include "asr/request_body.h"
#include "audio/utterance_buffer.h"
#include "command/vocabulary.h"
#include "engine/documents.h"

namespace kova {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The user agent servers have always seen from this client; kept as text so
// it does not change with the Boost release the library is built with.
constexpr const char* kUserAgent = "Boost.Beast/347";

// The bound on one whole exchange (resolve, connect, write, read), from the
// optional "asr_timeout_sec".
std::chrono::milliseconds ExchangeTimeout(double& seconds) {
    const Json& value = MemberOrNull(EngineConfig, "asr_timeout_sec");
    seconds = value.is_null() ? kDefaultAsrTimeoutSec : value.get<double>();
    if (!(seconds > 0.0) || seconds > 86400.0) {
        throw std::invalid_argument("\"asr_timeout_sec\" in " + std::string(kConfigPath) +
                                    " must be a number of seconds above 0 and at most 86400");
    }
    return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0 + 0.5));
}

}  // namespace

std::string AsrClient::buildRequestBody(int32_t length) const {
    if (length < 0 || static_cast<std::size_t>(length) > sizeof UtteranceBuffer) {
        throw std::out_of_range("utterance length " + std::to_string(length) + " outside 0.." +
                                std::to_string(sizeof UtteranceBuffer));
    }
    std::lock_guard<std::mutex> lock(UtteranceBufferMutex);
    return BuildRequestBody(UtteranceBuffer, static_cast<std::size_t>(length), EngineConfig, Vocabulary);
}

std::string AsrClient::LastText() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lastText;
}

int AsrClient::transcribe(int32_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    try {
        return Exchange(buildRequestBody(length));
    } catch (const std::exception& e) {
        std::clog << "exception: " << e.what() << std::endl;
        return -1;
    }
}

int AsrClient::Exchange(const std::string& body) {
    const std::string host = MemberOrNull(EngineConfig, "asr_server_ip").get<std::string>();
    const std::string port = MemberOrNull(EngineConfig, "asr_server_port").get<std::string>();
    double timeoutSeconds = 0;
    const std::chrono::milliseconds timeout = ExchangeTimeout(timeoutSeconds);

    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::tcp_stream stream(ioc);

    http::request<http::string_body> request{http::verb::post, "/transcribe", 11};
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

    beast::flat_buffer buffer;
    http::response<http::dynamic_body> response;

    // The steps run as asynchronous operations on this call's own context so
    // the whole exchange can be bounded in time; the calling thread still
    // blocks until it is over, as a synchronous exchange would.
    beast::error_code failure;
    const char* failedStep = nullptr;
    bool received = false;
    auto fail = [&](beast::error_code ec, const char* step) {
        failure = ec;
        failedStep = step;
    };
    resolver.async_resolve(host, port, [&](beast::error_code ec, tcp::resolver::results_type endpoints) {
        if (ec) return fail(ec, "resolve");
        stream.async_connect(endpoints, [&](beast::error_code ec, const tcp::endpoint&) {
            if (ec) return fail(ec, "connect");
            http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
                if (ec) return fail(ec, "write");
                http::async_read(stream, buffer, response, [&](beast::error_code ec, std::size_t) {
                    if (ec) return fail(ec, "read");
                    received = true;
                });
            });
        });
    });
    ioc.run_for(timeout);
    if (!received && !failedStep) {
        resolver.cancel();
        beast::error_code ignored;
        stream.socket().close(ignored);
        ioc.restart();
        ioc.run();  // let the cancelled operations finish before they go out of scope
        std::ostringstream message;
        message << "the transcription exchange with " << host << ":" << port << " timed out after "
                << timeoutSeconds << " s";
        throw std::runtime_error(message.str());
    }
    if (failedStep) throw beast::system_error(failure, failedStep);

    lastText = TextFromReply(beast::buffers_to_string(response.body().data()));
    std::cout << "KOVA: text: " << lastText << std::endl;

    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    if (ec && ec != beast::errc::not_connected) {
        std::clog << "error: " << ec.message() << std::endl;
        return -1;
    }
    return 0;
}

}  // namespace kova
