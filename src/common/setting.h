#pragma once
// One configuration value, read and checked once when the engine is built.
//
// A value of the wrong type does not stop the engine from being built: the
// error is kept, and raised with the JSON library's own message wherever the
// value is used (every exchange with the server, every parse), so the user
// sees it at the moment the value matters, each time. Read-only after
// construction; any thread.
#include <stdexcept>
#include <string>
#include <utility>

#include "common/json.h"

namespace kova {

template <typename T>
class Setting {
public:
    Setting() = default;
    Setting(T value) : value(std::move(value)) {}  // NOLINT: a plain value converts

    static Setting Failed(std::string error) {
        Setting s;
        s.error = std::move(error);
        return s;
    }

    // value as a T; anything the library raises is kept.
    static Setting From(const Json& value) {
        try {
            return Setting(value.template get<T>());
        } catch (const std::exception& e) {
            return Failed(e.what());
        }
    }

    // The value; throws std::runtime_error with the kept message instead.
    const T& Get() const {
        if (!error.empty()) throw std::runtime_error(error);
        return value;
    }
    const std::string& Error() const { return error; }

private:
    T value{};
    std::string error;
};

}  // namespace kova
