#pragma once
// What became of a failed exchange with the recognition server, in the
// kinds a host can tell a person apart: nobody answered, the answer took
// too long, the server answered with an error (or with what is not a
// reply), or the engine itself gave up on it (listening stopped, the engine
// went). Raised inside an exchange with the one line that says it.
//
// Plain values; any thread.
#include <stdexcept>
#include <string>

namespace kova {

enum class ExchangeFailureKind { Unreachable, TimedOut, ServerError, Cancelled };

class ExchangeFailure : public std::runtime_error {
public:
    ExchangeFailure(ExchangeFailureKind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
    const ExchangeFailureKind kind;
};

}  // namespace kova
