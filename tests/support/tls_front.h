#pragma once
// A TLS server on loopback in front of a ScriptedServer: it terminates TLS
// with the certificate a test gives it and relays each request, byte for
// byte, to the scripted server and its reply back. Or it misbehaves: stops
// in the middle of the handshake. One connection at a time, on its own
// thread. Compiled once into the test support library.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kova::test {

class TlsFront {
public:
    TlsFront(unsigned short backendPort, const std::string& certFile, const std::string& keyFile);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    unsigned short Port() const;

    // The certificate and key the following connections are served with.
    void UseCertificate(const std::string& certFile, const std::string& keyFile);
    // One certificate and key per connection, in turn; the last one repeats.
    // maxVersion (e.g. TLS1_1_VERSION) makes a server of an older time.
    void ServeInTurn(const std::vector<std::pair<std::string, std::string>>& certsAndKeys, int maxVersion = 0);
    // Following connections get the client's hello read and never answered.
    void StopInHandshake(bool stop);
    // After the reply, following connections are held open without the
    // server's close_notify, until the client closes.
    void HoldAfterReply(bool hold);
    // Connections whose handshake completed.
    int Handshakes() const;
    // The name the last completed handshake's client sent in SNI ("": none).
    std::string LastServerName() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace kova::test
