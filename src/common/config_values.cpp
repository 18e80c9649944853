/*
 * Reads members of a configuration document, noting each key before looking it up so that an
 * absent one counts as known too. Failures of type or range leave as one exception naming file and
 * key.
 */
#include "common/config_values.h"

#include <cstdio>

namespace kova {

void RefuseConfigValue(const std::string& file, const char* key, const std::string& what) {
    throw ConfigValueError(file + ": \"" + key + "\": " + what);
}

const Json& ConfigMember(const Json& config, const ConfigSource& file, const char* key) {
    file.Read(key);
    return MemberOrNull(config, key);
}

std::string RangeText(const char* unit, double low, double high) {
    char range[160];
    std::snprintf(range, sizeof range, "%s from %.10g to %.10g", unit, low, high);
    return range;
}

double ConfigNumber(Json& config, const ConfigSource& file, const char* key, double low, double high,
                    const char* unit) {
    const double value = ConfigValue<double>(config, file, key);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused.
    if (!(value >= low && value <= high)) RefuseConfigValue(file.name, key, "must be " + RangeText(unit, low, high));
    return value;
}

std::optional<double> OptionalConfigNumber(Json& config, const ConfigSource& file, const char* key, double low,
                                           double high, const char* unit) {
    file.Read(key);
    // Asked first, because the read in ConfigNumber would add the absent key as null and then
    // refuse it.
    if (!config.contains(key)) return std::nullopt;
    return ConfigNumber(config, file, key, low, high, unit);
}

}  // namespace kova
