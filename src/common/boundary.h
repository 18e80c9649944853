#pragma once
// Where the library's code meets its caller's: an exported function, an
// interface slot, a thread's routine. No exception may cross there. A host
// built by another compiler (Visual C++ against our mingw-w64 DLL) cannot
// catch ours, and one that leaves a thread's routine ends the process; in
// both cases the host dies for what is at most a failed call.
//
// Contain runs the body and turns anything it throws into one line on the
// stream; ContainOr also gives the call's documented failure result.
#include <exception>
#include <ostream>
#include <utility>

namespace kova {

// Writes "<prefix><what>" and a line end; never throws (a stream that fails
// loses the line, nothing else).
void ReportContained(std::ostream& stream, const char* prefix, const char* what) noexcept;

// Runs body; returns whether it completed without throwing.
template <typename Body>
bool Contain(std::ostream& stream, const char* prefix, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& e) {
        ReportContained(stream, prefix, e.what());
    } catch (...) {
        ReportContained(stream, prefix, "an exception of unknown type");
    }
    return false;
}

// Body's result, or failure when it threw.
template <typename R, typename Body>
R ContainOr(R failure, std::ostream& stream, const char* prefix, Body&& body) noexcept {
    R result = failure;
    Contain(stream, prefix, [&] { result = std::forward<Body>(body)(); });
    return result;
}

}  // namespace kova
