#pragma once
// A console that drops every line: for runs that call the parsers millions
// of times (fuzzing, benchmarks) and read only what they return.
#include <string_view>

#include "common/console.h"

namespace kova::test {

class SilentConsole : public Console {
public:
    void Write(Stream, std::string_view) noexcept override {}
    void WriteLine(Stream, std::string_view) noexcept override {}
};

}  // namespace kova::test
