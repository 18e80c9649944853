/*
 * Runs a small TLS relay on a thread of its own. The constructor loads a certificate and starts
 * Serve, which accepts one connection at a time, picks its context, completes the handshake,
 * passes the request to the backend port and writes the reply back. The test's thread steers it
 * through State: the mutex guards the contexts and the server name, while the flags and the
 * counter are atomic. Serve reads each setting when a connection reaches that step, so changes
 * belong between connections.
 */
#include "support/tls_front.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <atomic>
#include <mutex>
#include <thread>

#include "support/read_request.h"

namespace kova::test {

// The thread keeps a plain pointer to this heap object, so the destructor has to join the thread
// before the State goes away.
struct TlsFront::State {
    explicit State(unsigned short backendPort)
        : backendPort(backendPort), acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}

    void Serve();

    const unsigned short backendPort;
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor;
    mutable std::mutex mutex;
    // Must hold at least one context while Serve runs, because Serve takes the front without
    // checking.
    std::vector<std::shared_ptr<boost::asio::ssl::context>> turns;
    std::string serverName;
    std::atomic<bool> stall{false};
    std::atomic<bool> holdAfterReply{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> handshakes{0};
    std::thread thread;
};

TlsFront::TlsFront(unsigned short backendPort, const std::string& certFile, const std::string& keyFile)
    : state(std::make_unique<State>(backendPort)) {
    // Comes before the thread starts, so the first connection already finds a context.
    UseCertificate(certFile, keyFile);
    state->thread = std::thread([s = state.get()] { s->Serve(); });
}

TlsFront::~TlsFront() {
    // Set before the connection that wakes the blocking accept. In the other order Serve could
    // wake, still see false and treat the poke as a client.
    state->stopping = true;
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket poke(state->ioc);
    poke.connect(state->acceptor.local_endpoint(), ignored);
    state->thread.join();
}

unsigned short TlsFront::Port() const { return state->acceptor.local_endpoint().port(); }

void TlsFront::UseCertificate(const std::string& certFile, const std::string& keyFile) {
    ServeInTurn({{certFile, keyFile}});
}

void TlsFront::ServeInTurn(const std::vector<std::pair<std::string, std::string>>& certsAndKeys, int maxVersion) {
    // Built outside the lock and swapped in whole: a file that fails to load throws here and
    // leaves the previous contexts in place.
    std::vector<std::shared_ptr<boost::asio::ssl::context>> contexts;
    for (const auto& [certFile, keyFile] : certsAndKeys) {
        auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
        if (maxVersion) {
            SSL_CTX_set_max_proto_version(context->native_handle(), maxVersion);
            SSL_CTX_set_security_level(context->native_handle(), 0);  // let old versions be offered at all
        }
        context->use_certificate_chain_file(certFile);
        context->use_private_key_file(keyFile, boost::asio::ssl::context::pem);
        contexts.push_back(std::move(context));
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->turns = std::move(contexts);
}

void TlsFront::StopInHandshake(bool stop) { state->stall = stop; }

void TlsFront::HoldAfterReply(bool hold) { state->holdAfterReply = hold; }

int TlsFront::Handshakes() const { return state->handshakes; }

std::string TlsFront::LastServerName() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->serverName;
}

void TlsFront::State::Serve() {
    for (;;) {
        boost::asio::ip::tcp::socket socket(ioc);
        boost::system::error_code ec;
        acceptor.accept(socket, ec);
        if (stopping) return;
        if (ec) continue;
        if (stall) {
            char byte;  // take the hello, answer nothing, until the client gives up
            while (!ec) socket.read_some(boost::asio::buffer(&byte, 1), ec);
            continue;
        }
        std::shared_ptr<boost::asio::ssl::context> context;
        {
            std::lock_guard<std::mutex> lock(mutex);
            context = turns.front();
            // With contexts A and B, the first connection takes A and removes it; the second takes
            // B, which stays for all later ones. A turn is spent even if the handshake then fails.
            if (turns.size() > 1) turns.erase(turns.begin());
        }
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> stream(socket, *context);
        stream.handshake(boost::asio::ssl::stream_base::server, ec);
        if (ec) continue;  // the client refused us, as it should have
        {
            const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
            std::lock_guard<std::mutex> lock(mutex);
            serverName = name ? name : "";
        }
        // Counted after the name is stored, so a test that sees the new count also reads that
        // connection's name.
        ++handshakes;
        const std::string request = ReadRequest(stream);
        boost::asio::ip::tcp::socket backend(ioc);
        backend.connect({boost::asio::ip::make_address("127.0.0.1"), backendPort}, ec);
        boost::asio::write(backend, boost::asio::buffer(request), ec);
        // A client that failed in the middle of its request sent only
        // part of it: the backend must see the end of it too, or it
        // would wait for the rest while this front waits for its reply.
        backend.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
        std::string reply;
        boost::asio::read(backend, boost::asio::dynamic_buffer(reply), ec);  // to the scripted server's close
        backend.close(ec);
        boost::asio::write(stream, boost::asio::buffer(reply), ec);
        // ec still holds the result of writing the reply, so a failed write skips the wait below.
        if (holdAfterReply) {
            char byte;  // the client's close_notify arrives encrypted; read raw until it closes
            while (!ec) socket.read_some(boost::asio::buffer(&byte, 1), ec);
            continue;
        }
        stream.shutdown(ec);
    }
}

}  // namespace kova::test
