// Raw bytes as a server's reply: the HTTP response read with the engine's
// limits (header 8192 bytes, body 8 MiB), then the JSON and its "text".
// Failures must be exceptions derived from std::exception, never a crash.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "asr/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    namespace http = boost::beast::http;
    http::response_parser<http::dynamic_body> parser;
    parser.eager(true);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (!ec) parser.put_eof(ec);
    if (ec || !parser.is_done()) return 0;
    try {
        (void)kova::TextFromReply(boost::beast::buffers_to_string(parser.get().body().data()));
    } catch (const std::exception&) {
    }
    return 0;
}
