#pragma once
// The timing of one transcription exchange: its I/O context, its resolver
// and its deadline. Each step (resolve, connect, handshake, write, read)
// runs as an asynchronous operation on the exchange's own context, so the
// whole exchange is bounded in time, and ends within a slice of
// kCancelSlice once the engine cancels it (a stop, the engine's end); the
// calling thread still blocks for every step, as a synchronous exchange
// would. One per exchange, on the calling thread only.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "asr/exchange_failure.h"

namespace kova {

// How often a step in progress looks whether it was cancelled.
inline constexpr std::chrono::milliseconds kCancelSlice(20);

struct Wire {
    // cancel: set by another thread to end the exchange at once.
    Wire(const std::string& host, const std::string& port, double timeoutSeconds, std::chrono::milliseconds timeout,
         const std::atomic<bool>& cancel)
        : host(host), port(port), timeoutSeconds(timeoutSeconds),
          deadline(std::chrono::steady_clock::now() + timeout), cancel(cancel), resolver(ioc) {}

    // How a started operation ended, if it did. Lives in the caller until
    // the operation has completed or been cancelled and drained.
    struct Outcome {
        boost::beast::error_code ec;
        bool done = false;
    };

    // Starts an operation with a handler that records its outcome, and runs
    // the context until it completes, until `until` or until the exchange
    // is cancelled.
    template <typename Start>
    void Run(Outcome& outcome, std::chrono::steady_clock::time_point until, Start&& start) {
        start([&outcome](boost::beast::error_code ec, auto&&...) {
            outcome.ec = ec;
            outcome.done = true;
        });
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (outcome.done || now >= until || cancel.load()) return;
            ioc.restart();
            ioc.run_until(std::min(until, now + kCancelSlice));
        }
    }

    // Runs one step within the deadline; a step that does not finish in
    // time, or is cancelled, aborts the exchange with its message.
    template <typename Start>
    boost::beast::error_code Step(boost::asio::ip::tcp::socket& socket, const char* timeoutWhat, Start&& start) {
        Outcome outcome;
        Run(outcome, deadline, std::forward<Start>(start));
        if (!outcome.done) {
            Abort(socket);  // the handler runs here, while outcome still exists
            if (cancel.load()) ThrowCancelled(timeoutWhat, host + ":" + port);
            std::ostringstream message;
            message << timeoutWhat << " with " << host << ":" << port << " timed out after " << timeoutSeconds
                    << " s";
            throw ExchangeFailure(ExchangeFailureKind::TimedOut, message.str());
        }
        return outcome.ec;
    }

    [[noreturn]] static void ThrowCancelled(const char* what, const std::string& with) {
        throw ExchangeFailure(ExchangeFailureKind::Cancelled,
                              std::string(what) + " with " + with + " was cancelled: listening stopped");
    }

    // Closes the connection and lets the cancelled operations finish before
    // anything they refer to goes out of scope.
    void Abort(boost::asio::ip::tcp::socket& socket) {
        resolver.cancel();
        boost::beast::error_code ignored;
        socket.close(ignored);
        Drain();
    }

    // Runs what is left on the context (cancelled operations' handlers).
    void Drain() {
        ioc.restart();
        ioc.run();
    }

    const std::string& host;
    const std::string& port;
    // When the request had gone out and the reply was in (steady
    // milliseconds; 0 until then).
    int64_t sentMs = 0;
    int64_t replyMs = 0;
    const double timeoutSeconds;
    const std::chrono::steady_clock::time_point deadline;
    const std::atomic<bool>& cancel;
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::resolver resolver;
};

}  // namespace kova
