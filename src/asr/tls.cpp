/*
 * Builds the trust and identity checks of a TLS connection and words a failed handshake.
 * MakeTlsContext settles which authorities count; CheckTlsSettings runs it early only for its
 * errors. ExpectServer then prepares a session before its handshake, and HandshakeFailure reads
 * that session afterwards.
 */
#include "asr/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <stdexcept>

#include "platform/system_certificates.h"

namespace kova {
namespace ssl = boost::asio::ssl;

ssl::context MakeTlsContext(const std::string& caFile) {
    ssl::context context(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.set_verify_mode(ssl::verify_peer);
    if (!caFile.empty()) {
        // Only this file's authorities: a clinic that names its own CA does
        // not also trust every public one.
        boost::system::error_code ec;
        context.load_verify_file(caFile, ec);
        if (ec) {
            throw std::runtime_error("\"asr_server_ca_file\" " + caFile + ": cannot load certificates: " +
                                     ec.message());
        }
        return context;
    }
    context.set_default_verify_paths();
    X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
    for (const std::string& der : platform::SystemRootCertificates()) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
        // d2i_X509 advances the pointer it is given, hence the local one.
        X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        if (!certificate) continue;  // a store entry OpenSSL cannot read trusts nothing
        X509_STORE_add_cert(store, certificate);
        // The store holds its own reference, so ours is released whether or not the add succeeded.
        X509_free(certificate);
    }
    // Duplicates and unreadable entries leave errors that would otherwise
    // surface in a later, unrelated failure's message.
    ERR_clear_error();
    return context;
}

void CheckTlsSettings(const AsrSettings& settings) {
    // Read even with TLS off, so a kept error in this key is raised either way.
    const std::string& caFile = settings.caFile.Get();
    if (settings.tls.Get()) MakeTlsContext(caFile);
}

void ExpectServer(SSL* session, const std::string& host) {
    X509_VERIFY_PARAM* param = SSL_get0_param(session);
    // "*.example.com" can still match a host, "a*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    boost::system::error_code notAnAddress;
    boost::asio::ip::make_address(host, notAnAddress);
    if (!notAnAddress) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        return;
    }
    SSL_set_tlsext_host_name(session, host.c_str());
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
}

std::string HandshakeFailure(const boost::system::error_code& ec, SSL* session) {
    std::string reason = ec.message();
    const long verified = SSL_get_verify_result(session);
    // Stays X509_V_OK when the failure was not about the certificate, such as a reset connection;
    // then only ec's message is returned.
    if (verified != X509_V_OK) reason += std::string(" (") + X509_verify_cert_error_string(verified) + ")";
    return reason;
}

}  // namespace kova
