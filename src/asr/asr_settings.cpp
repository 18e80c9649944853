#include "asr/asr_settings.h"

#include <stdexcept>

namespace kova {
namespace {

Setting<double> ReadTimeout(const Json& value, const std::string& configPath) {
    try {
        const double seconds = value.is_null() ? kDefaultAsrTimeoutSec : value.get<double>();
        if (!(seconds > 0.0) || seconds > 86400.0) {
            throw std::invalid_argument("\"asr_timeout_sec\" in " + configPath +
                                        " must be a number of seconds above 0 and at most 86400");
        }
        return seconds;
    } catch (const std::exception& e) {
        return Setting<double>::Failed(e.what());
    }
}

// An optional member of type T; absent or null gives fallback.
template <typename T>
Setting<T> Optional(const Json& config, const char* key, T fallback, const std::string& configPath) {
    const Json& value = MemberOrNull(config, key);
    if (value.is_null()) return fallback;
    Setting<T> read = Setting<T>::From(value);
    if (!read.Error().empty()) return Setting<T>::Failed(configPath + ": \"" + key + "\": " + read.Error());
    return read;
}

}  // namespace

AsrSettings ReadAsrSettings(const Json& config, const std::string& configPath) {
    AsrSettings s;
    s.host = Setting<std::string>::From(MemberOrNull(config, "asr_server_ip"));
    s.port = Setting<std::string>::From(MemberOrNull(config, "asr_server_port"));
    s.timeoutSec = ReadTimeout(MemberOrNull(config, "asr_timeout_sec"), configPath);
    s.language = Setting<std::string>::From(MemberOrNull(config, "lang"));
    s.tls = Optional<bool>(config, "asr_server_tls", false, configPath);
    s.caFile = Optional<std::string>(config, "asr_server_ca_file", "", configPath);
    if (s.caFile.Error().empty() && !MemberOrNull(config, "asr_server_ca_file").is_null() && s.caFile.Get().empty()) {
        s.caFile = Setting<std::string>::Failed(configPath +
                                                ": \"asr_server_ca_file\": must name a PEM file (leave it out to "
                                                "trust the system's certificates)");
    }
    return s;
}

}  // namespace kova
