#pragma once
// Where the library's code meets its caller's: an exported function, an
// interface slot, a thread's routine. No exception may cross there. A host
// built by another compiler (Visual C++ against our mingw-w64 DLL) cannot
// catch ours, and one that leaves a thread's routine ends the process; in
// both cases the host dies for what is at most a failed call.
//
// Contain runs the body and turns anything it throws into one line on the
// console; ContainOr also gives the call's documented failure result.
#include <exception>
#include <string>
#include <utility>

#include "common/console.h"

namespace kova {

// Writes "<prefix><what>" and a line end; never throws (a line that cannot
// be made or written is lost, nothing else).
void ReportContained(Console& console, Stream stream, const char* prefix, const char* what) noexcept;

// The line as ReportContained writes it, without its line end, into
// *caught (when given); never throws.
void KeepContained(std::string* caught, const char* prefix, const char* what) noexcept;

// Runs body; returns whether it completed without throwing. The line said
// also goes to *caught, when given (an export keeps it for KovaLastError).
template <typename Body>
bool Contain(Console& console, Stream stream, const char* prefix, Body&& body, std::string* caught = nullptr) noexcept {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& e) {
        ReportContained(console, stream, prefix, e.what());
        KeepContained(caught, prefix, e.what());
    } catch (...) {
        ReportContained(console, stream, prefix, "an exception of unknown type");
        KeepContained(caught, prefix, "an exception of unknown type");
    }
    return false;
}

// Body's result, or failure when it threw.
template <typename R, typename Body>
R ContainOr(R failure, Console& console, Stream stream, const char* prefix, Body&& body,
            std::string* caught = nullptr) noexcept {
    R result = failure;
    Contain(console, stream, prefix, [&] { result = std::forward<Body>(body)(); }, caught);
    return result;
}

}  // namespace kova
