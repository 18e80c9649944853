#pragma once
// Reads one HTTP request from a stream the way the loopback servers of the
// tests do: the header, then Content-Length bytes of body. Whatever arrived
// is returned when the client stops early.
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace kova::test {

template <typename Stream>
std::string ReadRequest(Stream& socket) {
    std::string data;
    boost::system::error_code ec;
    boost::asio::read_until(socket, boost::asio::dynamic_buffer(data), "\r\n\r\n", ec);
    const std::size_t headerEnd = data.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return data;
    std::size_t length = 0;
    const std::size_t at = data.find("Content-Length: ");
    if (at != std::string::npos && at < headerEnd) length = std::stoul(data.substr(at + 16));
    const std::size_t total = headerEnd + 4 + length;
    if (data.size() < total) {
        boost::asio::read(socket, boost::asio::dynamic_buffer(data), boost::asio::transfer_exactly(total - data.size()),
                          ec);
    }
    return data;
}

}  // namespace kova::test
