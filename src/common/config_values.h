#pragma once
// Reading one configuration value: its type and its range, checked before
// any conversion, with one error line a person can act on: the file, the
// key and what is wrong with it ("cfg/kova_config.json: "vad_energy_th":
// must be a log-energy difference from 0 to 21").
//
// Every read notes its key in the source's ConfigKeys (when it has one), so
// the engine can name the keys of the file that nothing reads.
//
// Used while an engine (or a tool reading the same keys) is being built, on
// the thread that builds it.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/config_keys.h"
#include "common/json.h"

namespace kova {

class ConfigValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The configuration being read: the file's name for the error lines, and
// the keys its readers looked up. A plain name (a tool, a test) keeps no
// keys.
struct ConfigSource {
    ConfigSource(std::string name, ConfigKeys* known = nullptr) : name(std::move(name)), known(known) {}  // NOLINT
    ConfigSource(const char* name) : ConfigSource(std::string(name)) {}  // NOLINT

    // Notes key as read.
    void Read(const char* key) const {
        if (known) known->Know(key);
    }
    // Notes key, given in the document, as one that has no effect any more.
    void Retired(const char* key) const {
        if (known) known->Retire(key);
    }

    std::string name;
    ConfigKeys* known;
};

// "file: "key": what".
[[noreturn]] void RefuseConfigValue(const std::string& file, const char* key, const std::string& what);

// config's member key, null when absent (the document is not changed).
const Json& ConfigMember(const Json& config, const ConfigSource& file, const char* key);

// config[key] as a T; a value of another type raises ConfigValueError with
// the JSON library's message. config is taken by reference: a lookup of an
// absent key adds it as null, as every lookup of the configuration does.
template <typename T>
T ConfigValue(Json& config, const ConfigSource& file, const char* key) {
    file.Read(key);
    try {
        return config[key].get<T>();
    } catch (const Json::type_error& e) {
        RefuseConfigValue(file.name, key, e.what());
    }
}

// "milliseconds from 50 to 5000": what a number from low to high must be.
std::string RangeText(const char* unit, double low, double high);

// A number from low to high (unit names it in the error), checked before it
// is converted, so a huge value is refused, never converted out of range.
double ConfigNumber(Json& config, const ConfigSource& file, const char* key, double low, double high,
                    const char* unit);

// The same for an optional key: nullopt when absent. null is no number: the
// same type error as for a required key.
std::optional<double> OptionalConfigNumber(Json& config, const ConfigSource& file, const char* key, double low,
                                           double high, const char* unit);

}  // namespace kova
