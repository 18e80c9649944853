#pragma once
// A TLS server on loopback in front of a ScriptedServer: it terminates TLS
// with the certificate a test gives it and relays each request, byte for
// byte, to the scripted server and its reply back. Or it misbehaves: stops
// in the middle of the handshake. One connection at a time, on its own
// thread.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/scripted_server.h"

namespace kova::test {

class TlsFront {
public:
    TlsFront(unsigned short backendPort, const std::string& certFile, const std::string& keyFile)
        : backendPort(backendPort), acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        UseCertificate(certFile, keyFile);
        thread = std::thread([this] { Serve(); });
    }
    ~TlsFront() {
        stopping = true;
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket poke(ioc);
        poke.connect(acceptor.local_endpoint(), ignored);
        thread.join();
    }

    unsigned short Port() const { return acceptor.local_endpoint().port(); }

    // The certificate and key the following connections are served with.
    void UseCertificate(const std::string& certFile, const std::string& keyFile) {
        ServeInTurn({{certFile, keyFile}});
    }
    // One certificate and key per connection, in turn; the last one repeats.
    // maxVersion (e.g. TLS1_1_VERSION) makes a server of an older time.
    void ServeInTurn(const std::vector<std::pair<std::string, std::string>>& certsAndKeys, int maxVersion = 0) {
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
        std::lock_guard<std::mutex> lock(mutex);
        turns = std::move(contexts);
    }
    // Following connections get the client's hello read and never answered.
    void StopInHandshake(bool stop) { stall = stop; }
    // After the reply, following connections are held open without the
    // server's close_notify, until the client closes.
    void HoldAfterReply(bool hold) { holdAfterReply = hold; }
    // Connections whose handshake completed.
    int Handshakes() const { return handshakes; }
    // The name the last completed handshake's client sent in SNI ("": none).
    std::string LastServerName() const {
        std::lock_guard<std::mutex> lock(mutex);
        return serverName;
    }

private:
    void Serve() {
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
            ++handshakes;
            const std::string request = ScriptedServer::ReadRequest(stream);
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
            if (holdAfterReply) {
                char byte;  // the client's close_notify arrives encrypted; read raw until it closes
                while (!ec) socket.read_some(boost::asio::buffer(&byte, 1), ec);
                continue;
            }
            stream.shutdown(ec);
        }
    }

    const unsigned short backendPort;
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<boost::asio::ssl::context>> turns;
    std::string serverName;
    std::atomic<bool> stall{false};
    std::atomic<bool> holdAfterReply{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> handshakes{0};
    std::thread thread;
};

}  // namespace kova::test
