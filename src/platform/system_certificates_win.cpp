#include "platform/system_certificates.h"

#include <windows.h>
#include <wincrypt.h>

namespace kova::platform {

std::vector<std::string> SystemRootCertificates() {
    std::vector<std::string> certificates;
    // "ROOT" opened this way is the union the system's own TLS trusts: the
    // machine's roots, group policy's and the user's.
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return certificates;
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert;
         cert = CertEnumCertificatesInStore(store, cert)) {
        if (cert->dwCertEncodingType & X509_ASN_ENCODING) {
            certificates.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
        }
    }
    CertCloseStore(store, 0);
    return certificates;
}

}  // namespace kova::platform
