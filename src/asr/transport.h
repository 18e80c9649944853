#pragma once
// The TCP stream one exchange travels on (under TLS or alone), with a seam
// for tests: given a FailCount, it counts the exchange's operations (the
// resolve, the connect and every read and write the HTTP and TLS layers
// make on the socket) and fails the n-th with a connection reset, as a
// network would. Without one it is the plain stream.
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <cstddef>
#include <utility>

namespace kova {

class FailCount {
public:
    // n counts from 1; 0 fails nothing.
    explicit FailCount(std::size_t n) : n(n) {}

    // Counts one operation; true, with ec set, when it is the n-th.
    bool Fail(boost::beast::error_code& ec) {
        if (++count != n) return false;
        ec = boost::asio::error::connection_reset;
        return true;
    }
    std::size_t Operations() const { return count; }

private:
    const std::size_t n;
    std::size_t count = 0;
};

class Transport {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using lowest_layer_type = boost::asio::ip::tcp::socket;

    explicit Transport(boost::asio::io_context& ioc) : stream(ioc) {}

    void SetFaults(FailCount* count) { faults = count; }
    // Counts an operation made beside the stream (the resolve).
    bool Fail(boost::beast::error_code& ec) { return faults && faults->Fail(ec); }

    executor_type get_executor() { return stream.get_executor(); }
    lowest_layer_type& lowest_layer() { return stream.socket(); }
    lowest_layer_type& socket() { return stream.socket(); }

    template <typename Endpoints, typename Handler>
    void async_connect(const Endpoints& endpoints, Handler&& handler) {
        boost::beast::error_code ec;
        if (Fail(ec)) {
            Complete(std::forward<Handler>(handler), ec, boost::asio::ip::tcp::endpoint());
            return;
        }
        stream.async_connect(endpoints, std::forward<Handler>(handler));
    }
    template <typename Buffers, typename Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        boost::beast::error_code ec;
        if (Fail(ec)) {
            Complete(std::forward<Handler>(handler), ec, std::size_t{0});
            return;
        }
        stream.async_read_some(buffers, std::forward<Handler>(handler));
    }
    template <typename Buffers, typename Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        boost::beast::error_code ec;
        if (Fail(ec)) {
            Complete(std::forward<Handler>(handler), ec, std::size_t{0});
            return;
        }
        stream.async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    // A failed operation still completes asynchronously, as a real one does.
    template <typename Handler, typename Second>
    void Complete(Handler&& handler, boost::beast::error_code ec, Second second) {
        boost::asio::post(stream.get_executor(),
                          boost::beast::bind_front_handler(std::forward<Handler>(handler), ec, second));
    }

    boost::beast::tcp_stream stream;
    FailCount* faults = nullptr;
};

}  // namespace kova
