#pragma once
// The console the engine's lines are written to: the process's standard
// streams unless an engine is given another (tests record what was said
// instead of capturing the process's streams).
#include <string_view>

namespace kova {

// The three streams lines have always gone to: std::cout, std::cerr and
// std::clog. Which one a line takes is part of what hosts rely on (many
// keep only standard output).
enum class Stream { Out, Err, Log };

class Console {
public:
    virtual ~Console() = default;
    // Writes text exactly as given (line ends included) and flushes. Called
    // from any of the engine's threads; never throws toward the caller.
    virtual void Write(Stream stream, std::string_view text) noexcept;
    // line and a line end, as one write (no allocation on the way).
    virtual void WriteLine(Stream stream, std::string_view line) noexcept;
};

// The process's standard streams; keeps no state of its own.
Console& StandardConsole();

}  // namespace kova
