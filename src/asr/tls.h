#pragma once
// The TLS pieces of the transcription exchange: what a connection trusts,
// which name it expects, and how a refused handshake reads to a person.
// OpenSSL (through Asio's stream) on both platforms.
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "asr/asr_settings.h"

namespace kova {

// What an engine checks once when it is built, so a mistake in the TLS keys
// is told before anything is spoken: raises the keys' kept errors and, with
// TLS on, loads the trust as every exchange will. Throws std::runtime_error.
void CheckTlsSettings(const AsrSettings& settings);

// A client context: TLS 1.2 or later, the server's chain verified. Trusts
// the certificates of caFile (PEM), or the system's store when caFile is
// empty. Throws std::runtime_error naming caFile when it cannot be loaded.
boost::asio::ssl::context MakeTlsContext(const std::string& caFile);

// Prepares a connection's session for host before its handshake: sends the
// name in SNI when host is a name (an address is never sent there), and
// makes the verification require the certificate to carry that DNS name,
// or that IP address.
void ExpectServer(SSL* session, const std::string& host);

// Why a handshake failed: OpenSSL's reason, and the verification's finding
// when the chain or the name was refused, e.g.
// "certificate verify failed (SSL routines) (hostname mismatch)".
std::string HandshakeFailure(const boost::system::error_code& ec, SSL* session);

}  // namespace kova
