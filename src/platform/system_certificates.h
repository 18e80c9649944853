#pragma once
// The certificate authorities the operating system itself trusts, for a TLS
// library that does not read the system's store on its own.
//
// On Windows that is the local machine's and the user's ROOT store (read
// through crypt32); OpenSSL knows nothing of it. On Linux OpenSSL's default
// paths already are the system's store, so the list is empty there.
#include <string>
#include <vector>

namespace kova::platform {

// Each certificate DER-encoded. Empty when the store cannot be opened.
std::vector<std::string> SystemRootCertificates();

}  // namespace kova::platform
