// kova-asr-server: a reference speech-recognition server for kova-api.
//
// POST /transcribe with {"pcmorfile": Base64 of 16 kHz mono 16-bit PCM,
// "type": "pcm", "language": "en", "initialPrompt": ...} answers
// {"text": "..."}. Recognition is pocketsphinx's English model, restricted
// to the vocabulary's phrases when --vocab is given. Malformed requests get
// 400 with {"error": "..."}; every request is logged on one line. With
// --tls-cert and --tls-key it serves HTTPS (TLS 1.2 or later) instead. A
// connection that sends no complete request (or no TLS handshake) within
// 10 s is closed.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "deadlines.h"
#include "recogniser.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

namespace {

struct Options {
    std::string host = "127.0.0.1";
    unsigned short port = 8089;
    std::string vocabulary;
    std::string modelDir = "/usr/share/pocketsphinx/model/en-us";
    std::size_t maxBody = 2 * 1024 * 1024;  // the engine's longest request is about 0.9 MB
    int maxConnections = 16;
    std::string tlsCert;  // PEM chain; with tlsKey, the server speaks HTTPS
    std::string tlsKey;
};

std::mutex logMutex;
std::atomic<int> connections{0};
// Connections over the cap being told so over TLS (which takes a handshake);
// as many again as the cap at most, and past that a connection is closed
// without a word.
std::atomic<int> refusals{0};
// How long a connection may take to send a whole request or finish the
// TLS handshake.
constexpr std::chrono::seconds kRequestTime{10};

void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex);
    std::cout << "kova-asr-server: " << line << std::endl;
}

http::response<http::string_body> JsonReply(http::status status, const Json& body, unsigned version) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::server, "kova-asr-server");
    res.set(http::field::content_type, "application/json");
    res.body() = body.dump();
    res.prepare_payload();
    return res;
}

http::response<http::string_body> Handle(const http::request<http::string_body>& req,
                                          kova::asr_server::Recogniser& recogniser) {
    auto bad = [&](const std::string& why) {
        Log("400 " + why);
        return JsonReply(http::status::bad_request, {{"error", why}}, req.version());
    };
    if (req.method() != http::verb::post || req.target() != "/transcribe") {
        Log("404 " + std::string(req.method_string()) + " " + std::string(req.target()));
        return JsonReply(http::status::not_found, {{"error", "only POST /transcribe is served"}}, req.version());
    }
    Json body;
    try {
        body = Json::parse(req.body());
    } catch (const std::exception& e) {
        return bad(std::string("body is not JSON: ") + e.what());
    }
    if (!body.is_object() || !body.contains("pcmorfile") || !body["pcmorfile"].is_string()) {
        return bad("\"pcmorfile\" (Base64 PCM) is missing");
    }
    const std::string lang = body.contains("language") && body["language"].is_string()
                                 ? body["language"].get<std::string>()
                                 : "en";
    std::string pcm;
    if (!kova::Base64Decode(body["pcmorfile"].get<std::string>(), pcm)) return bad("\"pcmorfile\" is not valid Base64");
    if (pcm.size() % 2 != 0) return bad("\"pcmorfile\" does not hold whole 16-bit samples");

    std::vector<int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), pcm.size());
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    if (lang.rfind("en", 0) == 0) {
        text = recogniser.Recognise(samples, lang);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[256];
    std::snprintf(line, sizeof line, "lang=%s audio=%.2fs recognition=%.2fs text=", lang.c_str(),
                  samples.size() / 16000.0, seconds);
    Log(line + Json(text).dump() + (lang.rfind("en", 0) == 0 ? "" : " (no recogniser for this language)"));
    return JsonReply(http::status::ok, {{"text", text}}, req.version());
}

// Answers the requests of one connection, plain or TLS; each request must
// arrive whole within kRequestTime (deadline armed on fd).
template <typename Stream>
void ServeRequests(Stream& socket, const Options& options, kova::asr_server::Recogniser& recogniser,
                   kova::asr_server::Deadlines& deadlines, int fd) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(options.maxBody);
        deadlines.Arm(fd);
        http::read(socket, buffer, parser, ec);
        deadlines.Disarm(fd);
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset) break;
        if (ec == http::error::partial_message || ec == asio::error::shut_down || ec == asio::ssl::error::stream_truncated) {
            break;  // closed by its deadline, or gone mid-request: nobody to answer
        }
        if (ec) {
            Log("400 " + ec.message());
            auto res = JsonReply(http::status::bad_request, {{"error", "unreadable request: " + ec.message()}}, 11);
            res.keep_alive(false);
            http::write(socket, res, ec);
            break;
        }
        const auto& req = parser.get();
        auto res = Handle(req, recogniser);
        res.keep_alive(req.keep_alive());
        http::write(socket, res, ec);
        if (ec || !res.keep_alive()) break;
    }
}

void Serve(tcp::socket socket, const Options& options, kova::asr_server::Recogniser& recogniser,
           asio::ssl::context* tls, kova::asr_server::Deadlines& deadlines) {
    beast::error_code ec;
    const int fd = socket.native_handle();
    if (tls) {
        asio::ssl::stream<tcp::socket&> stream(socket, *tls);
        deadlines.Arm(fd);
        stream.handshake(asio::ssl::stream_base::server, ec);
        deadlines.Disarm(fd);
        if (ec) {
            Log("TLS handshake failed: " + ec.message());
        } else {
            ServeRequests(stream, options, recogniser, deadlines, fd);
            stream.shutdown(ec);  // close_notify both ways
        }
    } else {
        ServeRequests(socket, options, recogniser, deadlines, fd);
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

// A connection over the cap gets its 503 in the protocol it speaks: over TLS
// after the handshake (bounded by the same deadline as a request), so a
// client that verifies the server reads the refusal instead of a broken
// handshake.
void Refuse(tcp::socket socket, asio::ssl::context* tls, kova::asr_server::Deadlines& deadlines) {
    beast::error_code ec;
    auto res = JsonReply(http::status::service_unavailable, {{"error", "too many connections"}}, 11);
    res.keep_alive(false);
    if (!tls) {
        http::write(socket, res, ec);
    } else {
        const int fd = socket.native_handle();
        asio::ssl::stream<tcp::socket&> stream(socket, *tls);
        deadlines.Arm(fd);
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) http::write(stream, res, ec);
        deadlines.Disarm(fd);
        if (!ec) stream.shutdown(ec);
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

// The server's TLS context: its certificate chain and key, TLS 1.2 or later.
std::unique_ptr<asio::ssl::context> MakeTlsContext(const Options& options) {
    if (options.tlsCert.empty()) return nullptr;
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    beast::error_code ec;
    context->use_certificate_chain_file(options.tlsCert, ec);
    if (ec) throw std::runtime_error("cannot use certificate " + options.tlsCert + ": " + ec.message());
    context->use_private_key_file(options.tlsKey, asio::ssl::context::pem, ec);
    if (ec) throw std::runtime_error("cannot use key " + options.tlsKey + ": " + ec.message());
    return context;
}

volatile std::sig_atomic_t stopSignal = 0;

int Usage(int status) {
    std::printf(
        "usage: kova-asr-server [options]\n"
        "  --host ADDRESS      address to listen on (default 127.0.0.1)\n"
        "  --port PORT         port to listen on (default 8089)\n"
        "  --vocab FILE        restrict recognition to this vocabulary's phrases\n"
        "  --model-dir DIR     pocketsphinx model folder (default /usr/share/pocketsphinx/model/en-us)\n"
        "  --max-body BYTES    largest request body accepted (default 2097152)\n"
        "  --max-connections N connections served at once; more are answered 503 (default 16)\n"
        "  --tls-cert FILE     serve HTTPS with this PEM certificate chain (needs --tls-key)\n"
        "  --tls-key FILE      the PEM private key of --tls-cert\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kova-asr-server: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help") return Usage(0);
        if (arg == "--host") {
            options.host = next();
        } else if (arg == "--port") {
            options.port = static_cast<unsigned short>(std::stoi(next()));
        } else if (arg == "--vocab") {
            options.vocabulary = next();
        } else if (arg == "--model-dir") {
            options.modelDir = next();
        } else if (arg == "--max-body") {
            options.maxBody = std::stoul(next());
        } else if (arg == "--max-connections") {
            options.maxConnections = std::max(1, std::stoi(next()));
        } else if (arg == "--tls-cert") {
            options.tlsCert = next();
        } else if (arg == "--tls-key") {
            options.tlsKey = next();
        } else {
            std::fprintf(stderr, "kova-asr-server: unknown option %s\n", arg.c_str());
            return Usage(2);
        }
    }
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        std::fprintf(stderr, "kova-asr-server: --tls-cert and --tls-key go together\n");
        return Usage(2);
    }
    Json vocabulary;
    if (!options.vocabulary.empty()) {
        std::ifstream in(options.vocabulary);
        try {
            vocabulary = Json::parse(in);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kova-asr-server: cannot read vocabulary %s: %s\n", options.vocabulary.c_str(), e.what());
            return 1;
        }
    }
    try {
        const std::unique_ptr<asio::ssl::context> tls = MakeTlsContext(options);
        kova::asr_server::Recogniser recogniser(options.modelDir, vocabulary);
        asio::io_context ioc;
        tcp::acceptor acceptor(ioc, {asio::ip::make_address(options.host), options.port});
        Log(std::string("listening on ") + (tls ? "https://" : "") + options.host + ":" +
            std::to_string(acceptor.local_endpoint().port()) +
            (options.vocabulary.empty() ? " (open language model)" : " (grammar from " + options.vocabulary + ")"));
        std::signal(SIGINT, [](int) { stopSignal = 1; });
        std::signal(SIGTERM, [](int) { stopSignal = 1; });
        acceptor.non_blocking(true);
        kova::asr_server::Deadlines deadlines(kRequestTime, [] {
            Log("closed a connection: no complete request within " + std::to_string(kRequestTime.count()) + " s");
        });
        while (!stopSignal) {
            beast::error_code ec;
            tcp::socket socket(ioc);
            acceptor.accept(socket, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (ec) continue;
            socket.non_blocking(false);
            if (connections >= options.maxConnections) {
                if (!tls) {
                    Refuse(std::move(socket), nullptr, deadlines);
                } else if (refusals < options.maxConnections) {
                    ++refusals;
                    std::thread([s = std::move(socket), context = tls.get(), &deadlines]() mutable {
                        Refuse(std::move(s), context, deadlines);
                        --refusals;
                    }).detach();
                }
                continue;
            }
            ++connections;
            std::thread([s = std::move(socket), &options, &recogniser, context = tls.get(), &deadlines]() mutable {
                Serve(std::move(s), options, recogniser, context, deadlines);
                --connections;
            }).detach();
        }
        while (connections > 0 || refusals > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Log("stopped");
    } catch (const boost::system::system_error& e) {
        // The step and the system's message and code ("bind: Address already
        // in use (98)"), without the " [system:98 at FILE:LINE in function
        // ...]" that the networking library's own text appends.
        std::string what = e.what();
        const std::size_t where = what.rfind(" [");
        if (where != std::string::npos) what.erase(where);
        std::fprintf(stderr, "kova-asr-server: %s (%d)\n", what.c_str(), e.code().value());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kova-asr-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
