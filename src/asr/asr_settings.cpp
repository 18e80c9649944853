#include "asr/asr_settings.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace kova {
namespace {

Setting<double> ReadTimeout(const Json& value, const std::string& configPath) {
    if (!value.is_null() && !value.is_number()) {
        return Setting<double>::Failed(configPath + ": \"asr_timeout_sec\": " + Setting<double>::From(value).Error());
    }
    try {
        const double seconds = value.is_null() ? kDefaultAsrTimeoutSec : value.get<double>();
        if (!(seconds > 0.0) || seconds > 86400.0) {
            throw std::invalid_argument(configPath + ": \"asr_timeout_sec\": must be a number of seconds above 0 "
                                        "and at most 86400");
        }
        return seconds;
    } catch (const std::exception& e) {
        return Setting<double>::Failed(e.what());
    }
}

// An optional member of type T; absent or null gives fallback.
template <typename T>
Setting<T> Optional(const Json& config, const char* key, T fallback, const ConfigSource& configPath) {
    const Json& value = ConfigMember(config, configPath, key);
    if (value.is_null()) return fallback;
    Setting<T> read = Setting<T>::From(value);
    if (!read.Error().empty()) return Setting<T>::Failed(configPath.name + ": \"" + key + "\": " + read.Error());
    return read;
}

// A string the configuration must have; a value of another type names the
// key. Absent or null keeps the library's own message: the configuration's
// check reports a missing key before anything uses it.
Setting<std::string> RequiredString(const Json& config, const char* key, const ConfigSource& configPath) {
    const Json& value = ConfigMember(config, configPath, key);
    Setting<std::string> read = Setting<std::string>::From(value);
    if (!read.Error().empty() && !value.is_null()) {
        return Setting<std::string>::Failed(configPath.name + ": \"" + key + "\": " + read.Error());
    }
    return read;
}

// A value as the error line shows it: JSON text, so a control character in
// it is written escaped and the line stays one line.
std::string Shown(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The digits of a port from 1 to 65535, nothing else: the resolver would
// take "99999" as port 34463 and "80a" or " 80" as a service name that
// never resolves, so every utterance would go elsewhere or fail.
bool IsPortText(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const long port = std::stol(text);
    return port >= 1 && port <= 65535;
}

// The port is a string ("8089"); a whole number from 1 to 65535 is taken as
// the same port, since that is plainly what it means.
Setting<std::string> ReadPort(const Json& config, const ConfigSource& configPath) {
    const Json& value = ConfigMember(config, configPath, "asr_server_port");
    if (value.is_number_unsigned() || value.is_number_integer()) {
        const int64_t port = value.get<int64_t>();
        if (port >= 1 && port <= 65535) return std::to_string(port);
    }
    if (value.is_number() || (value.is_string() && !IsPortText(value.get_ref<const std::string&>()))) {
        return Setting<std::string>::Failed(configPath.name + ": \"asr_server_port\": must be a port from 1 to 65535 "
                                            "(a string such as \"8089\"), found " + Shown(value));
    }
    return RequiredString(config, "asr_server_port", configPath);
}

// A host name or an address: not empty, and no blank or control character
// anywhere (a padded name never resolves).
Setting<std::string> ReadHost(const Json& config, const ConfigSource& configPath) {
    Setting<std::string> host = RequiredString(config, "asr_server_ip", configPath);
    if (!host.Error().empty()) return host;
    const std::string& text = host.Get();
    const bool blank = std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
    if (text.empty() || blank) {
        return Setting<std::string>::Failed(configPath.name + ": \"asr_server_ip\": must be a host name or address "
                                            "without blanks, found " + Shown(Json(text)));
    }
    return host;
}

}  // namespace

AsrSettings ReadAsrSettings(const Json& config, const ConfigSource& configPath) {
    AsrSettings s;
    s.host = ReadHost(config, configPath);
    s.port = ReadPort(config, configPath);
    s.timeoutSec = ReadTimeout(ConfigMember(config, configPath, "asr_timeout_sec"), configPath.name);
    s.language = RequiredString(config, "lang", configPath);
    s.tls = Optional<bool>(config, "asr_server_tls", false, configPath);
    s.caFile = Optional<std::string>(config, "asr_server_ca_file", "", configPath);
    if (s.caFile.Error().empty() && !MemberOrNull(config, "asr_server_ca_file").is_null() && s.caFile.Get().empty()) {
        s.caFile = Setting<std::string>::Failed(configPath.name +
                                                ": \"asr_server_ca_file\": must name a PEM file (leave it out to "
                                                "trust the system's certificates)");
    }
    // A key that is there with a value that cannot be used is said once,
    // when the engine is built, not at every exchange; a missing one is
    // the configuration check's to report.
    const std::pair<const char*, const std::string*> errors[] = {
        {"asr_server_ip", &s.host.Error()},    {"asr_server_port", &s.port.Error()},
        {"asr_timeout_sec", &s.timeoutSec.Error()}, {"lang", &s.language.Error()},
        {"asr_server_tls", &s.tls.Error()},     {"asr_server_ca_file", &s.caFile.Error()},
    };
    for (const auto& [key, error] : errors) {
        if (!error->empty() && !MemberOrNull(config, key).is_null()) {
            s.loadError = *error;
            break;
        }
    }
    return s;
}

}  // namespace kova
