#pragma once
// What the transcription client takes from the configuration, read once
// when the engine is built (and the language again at every setLang).
// Values of the wrong type are kept as errors and raised at each exchange.
//
// Read on the host's thread at construction; used by the client on the
// recognition worker and, for a probe, on the host's thread.
#include <string>

#include "common/config_values.h"
#include "common/json.h"
#include "common/setting.h"

namespace kova {

// Without "asr_timeout_sec" in the configuration, an exchange may take this
// long before it counts as failed.
inline constexpr double kDefaultAsrTimeoutSec = 30.0;

struct AsrSettings {
    Setting<std::string> host;      // "asr_server_ip"
    Setting<std::string> port;      // "asr_server_port" (a string)
    Setting<double> timeoutSec;     // "asr_timeout_sec": above 0, at most a day
    Setting<std::string> language;  // "lang": the request's language and prompt section
    // "asr_server_tls": false (or absent) is plain HTTP. Its error and the
    // CA file's name configPath and the key; the engine refuses to build
    // with either, and an exchange never falls back to plain HTTP.
    Setting<bool> tls;
    // "asr_server_ca_file": the PEM certificates to trust; "" (absent)
    // trusts the system's store.
    Setting<std::string> caFile;
    // The first error of a key the configuration holds with a value that
    // cannot be used, naming the file and the key; empty when there is
    // none. The engine refuses to build with it.
    std::string loadError;
};

// Reads the settings from a configuration document (configPath names it in
// the errors and notes the keys read). The server's address must be a name
// or address without blanks; the port a string of digits from 1 to 65535
// (or that number): a value that can never reach a server is refused here,
// not at every utterance.
AsrSettings ReadAsrSettings(const Json& config, const ConfigSource& configPath);

}  // namespace kova
