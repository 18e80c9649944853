#pragma once
// Looking the recognition server's name up through the system's resolver
// (hosts file, DNS, whatever the system is set to use) without letting the
// resolver hold the caller: a name service that never answers costs the
// caller its own deadline, and a stop or the engine's end ends the wait at
// once. The system's lookup itself cannot be interrupted, so it runs on
// a thread of its own: one given up on finishes in its own time, referring
// to nothing of the caller's, and frees what it holds; the library stays
// loaded until it has (Windows: the thread holds a reference to the DLL and
// drops it as it ends; POSIX: the library is marked never to be unloaded
// once a lookup was given up on).
//
// Called by an exchange on its own thread; any number at once.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace kova::platform {

// One address the name stands for, as numeric text ("10.0.4.7", "::1").
struct FoundAddress {
    std::string address;
    unsigned short port = 0;
};

enum class LookupStatus {
    Found,      // found holds the addresses, in the resolver's order
    Failed,     // the resolver answered that it could not (error says why)
    TimedOut,   // no answer by the deadline
    Cancelled,  // *cancel turned true first
};

// Resolves host and port (a number or a service name) as TCP, any address
// family. Waits at most until deadline, and looks at *cancel (may be null)
// every few milliseconds.
LookupStatus LookUpName(const std::string& host, const std::string& port,
                        std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel,
                        std::vector<FoundAddress>& found, std::string& error);

}  // namespace kova::platform
