#pragma once
// Certificates a test makes for itself: a CA of its own, server
// certificates it or another CA signs, written as PEM files. Made through
// OpenSSL's API, so the same test makes them on Linux and under Wine.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace kova::test {

struct Issued {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};

    // The certificate (and, with keyFile, the key) as PEM.
    void Write(const std::string& certFile, const std::string& keyFile = "") const {
        std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(certFile.c_str(), "w"), BIO_free);
        if (!out || !PEM_write_bio_X509(out.get(), cert.get())) throw std::runtime_error("cannot write " + certFile);
        if (keyFile.empty()) return;
        std::unique_ptr<BIO, decltype(&BIO_free)> keyOut(BIO_new_file(keyFile.c_str(), "w"), BIO_free);
        if (!keyOut || !PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
            throw std::runtime_error("cannot write " + keyFile);
        }
    }
};

// A certificate for commonName with a fresh P-256 key, signed by issuer
// (self-signed without one). altNames: the subjectAltName text, e.g.
// "DNS:localhost,IP:127.0.0.1" ("" for a CA). Valid from fromDays to toDays
// relative to now.
inline Issued Issue(const std::string& commonName, const Issued* issuer, const std::string& altNames,
                    long fromDays = -1, long toDays = 30) {
    static long serial = 1;
    Issued made;
    made.key.reset(EVP_EC_gen("P-256"));
    made.cert.reset(X509_new());
    X509* cert = made.cert.get();
    const bool ca = altNames.empty();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), toDays * 86400);
    X509_set_pubkey(cert, made.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509* signer = issuer ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, signer, cert, nullptr, nullptr, 0);
    auto add = [&](int nid, const std::string& value) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        if (!extension) throw std::runtime_error("bad extension " + value);
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    };
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add(NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    add(NID_subject_key_identifier, "hash");
    if (issuer) add(NID_authority_key_identifier, "keyid:always");
    if (!ca) {
        add(NID_ext_key_usage, "serverAuth");
        add(NID_subject_alt_name, altNames);
    }
    if (!X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256())) {
        throw std::runtime_error("cannot sign " + commonName);
    }
    return made;
}

// The files of a small PKI in folder dir: ca.pem; server.{pem,key} for
// localhost and 127.0.0.1; impostor.{pem,key} with the same names from
// another CA; wrong_name.{pem,key} for another host only; expired.{pem,key}.
inline void MakeTestPki(const std::string& dir) {
    const Issued ca = Issue("kova test CA", nullptr, "", -1, 365);
    const Issued otherCa = Issue("someone else's CA", nullptr, "", -1, 365);
    const std::string names = "DNS:localhost,IP:127.0.0.1";
    ca.Write(dir + "/ca.pem");
    Issue("localhost", &ca, names).Write(dir + "/server.pem", dir + "/server.key");
    Issue("localhost", &otherCa, names).Write(dir + "/impostor.pem", dir + "/impostor.key");
    Issue("elsewhere.example", &ca, "DNS:elsewhere.example").Write(dir + "/wrong_name.pem", dir + "/wrong_name.key");
    Issue("localhost", &ca, names, -30, -1).Write(dir + "/expired.pem", dir + "/expired.key");
}

}  // namespace kova::test
