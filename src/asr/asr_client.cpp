#include "asr/asr_client.h"

#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "asr/exchange.h"
#include "asr/request_body.h"
#include "asr/wire.h"

namespace kova {
namespace {

namespace http = boost::beast::http;

// The user agent servers have always seen from this client; kept as text so
// it does not change with the Boost release the library is built with.
constexpr const char* kUserAgent = "Boost.Beast/347";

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

int AsrClient::Transcribe(const AsrSettings& settings, int32_t length, std::string* text, TranscribeReport* report) {
    TranscribeReport local;
    TranscribeReport& r = report ? *report : local;
    r = TranscribeReport{};
    try {
        std::string received;
        const int result = Exchange(settings, BuildRequestBody(settings, length), received, r);
        if (text) *text = std::move(received);
        return result;
    } catch (const ExchangeFailure& e) {
        r.failed = true;
        r.failure = e.kind;
        r.detail = e.what();
    } catch (const std::exception& e) {
        r.failed = true;
        r.detail = e.what();
    }
    messages.Say(Stream::Log, "exception: " + r.detail);
    return -1;
}

int AsrClient::Exchange(const AsrSettings& settings, const std::string& body, std::string& text,
                        TranscribeReport& report) {
    const std::string& host = settings.host.Get();
    const std::string& port = settings.port.Get();
    const double timeoutSeconds = settings.timeoutSec.Get();
    const bool tls = settings.tls.Get();
    const std::chrono::milliseconds timeout(static_cast<int64_t>(timeoutSeconds * 1000.0 + 0.5));
    if (cancelled) Wire::ThrowCancelled("the transcription exchange", host + ":" + port);
    Wire wire(host, port, timeoutSeconds, timeout, cancelled);

    exchange::Request request{http::verb::post, "/transcribe", 11};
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

    // No path leads from TLS back to plain HTTP. The times are kept also
    // when the exchange fails after the request went out.
    struct Times {
        const Wire& wire;
        TranscribeReport& report;
        ~Times() {
            report.sentMs = wire.sentMs;
            report.replyMs = wire.replyMs;
        }
    } times{wire, report};
    const int result = tls ? exchange::OverTls(messages, wire, faults, settings.caFile.Get(), request, text)
                           : exchange::OverPlainHttp(messages, wire, faults, request, text);
    std::lock_guard<std::mutex> lock(mutex);
    lastText = text;
    return result;
}

}  // namespace kova
