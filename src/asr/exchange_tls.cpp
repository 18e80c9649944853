/*
 * Runs one exchange inside TLS, with Converse given both the encrypted stream and the Transport
 * beneath it.
 */
#include "asr/converse.h"

namespace kova::exchange {

int OverTls(const Messages& out, Wire& wire, FailCount* faults, const std::string& caFile, Request& request,
            std::string& text) {
    // Same request bytes, inside TLS.
    asio::ssl::context context = MakeTlsContext(caFile);
    TlsStream stream(wire.ioc, context);
    stream.next_layer().SetFaults(faults);
    // Must precede Converse: the handshake checks the certificate against what is set here.
    ExpectServer(stream.native_handle(), wire.host);
    return Converse(out, wire, stream, stream.next_layer(), request, text);
}

}  // namespace kova::exchange
