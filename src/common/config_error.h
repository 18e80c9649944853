#pragma once
// The one error a configuration value raises when it cannot be taken: the
// file, the key and what is wrong with it, in one line a person can act on
// ("cfg/kova_config.json: "vad_floor_end_margin": must be ...").
//
// Raised while an engine (or a tool reading the same keys) is being built,
// on the thread that builds it.
#include <stdexcept>

namespace kova {

class ConfigValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kova
