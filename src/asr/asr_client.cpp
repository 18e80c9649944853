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

namespace kova {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The user agent servers have always seen from this client; kept as text so
// it does not change with the Boost release the library is built with.
constexpr const char* kUserAgent = "Boost.Beast/347";

}  // namespace

AsrClient::AsrClient(const UtteranceBuffer& utterance, const Json& vocabulary)
    : utterance(utterance), vocabulary(vocabulary) {}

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

int AsrClient::Transcribe(const AsrSettings& settings, int32_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    try {
        return Exchange(settings, BuildRequestBody(settings, length));
    } catch (const std::exception& e) {
        std::clog << "exception: " << e.what() << std::endl;
        return -1;
    }
}

int AsrClient::Exchange(const AsrSettings& settings, const std::string& body) {
    const std::string& host = settings.host.Get();
    const std::string& port = settings.port.Get();
    const double timeoutSeconds = settings.timeoutSec.Get();
    const std::chrono::milliseconds timeout(static_cast<int64_t>(timeoutSeconds * 1000.0 + 0.5));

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
