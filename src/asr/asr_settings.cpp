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

}  // namespace

AsrSettings ReadAsrSettings(const Json& config, const std::string& configPath) {
    AsrSettings s;
    s.host = Setting<std::string>::From(MemberOrNull(config, "asr_server_ip"));
    s.port = Setting<std::string>::From(MemberOrNull(config, "asr_server_port"));
    s.timeoutSec = ReadTimeout(MemberOrNull(config, "asr_timeout_sec"), configPath);
    s.language = Setting<std::string>::From(MemberOrNull(config, "lang"));
    return s;
}

}  // namespace kova
