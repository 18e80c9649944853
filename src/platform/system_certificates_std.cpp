/*
 * Gives an empty list on platforms where no store is read.
 */
#include "platform/system_certificates.h"

namespace kova::platform {

std::vector<std::string> SystemRootCertificates() { return {}; }

}  // namespace kova::platform
