/*
 * Runs getaddrinfo on a detached thread while the caller waits on an event in short slices,
 * watching the cancel flag and the deadline. Both sides share a heap-allocated Lookup with two
 * holders, so a caller that gives up can return at once and the thread still has valid memory to
 * write to. A finished lookup is turned into numeric addresses on the caller's side.
 */
#include "platform/name_lookup.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <system_error>

namespace kova::platform {
namespace {

// How often a wait looks at the cancel flag.
constexpr DWORD kCancelSliceMs = 20;

// One lookup, shared by the waiting exchange and the thread that resolves:
// whichever lets go last frees it.
struct Lookup {
    Lookup(const std::string& host, const std::string& port)
        : host(host), port(port), done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Lookup() {
        if (result) freeaddrinfo(result);
        if (done) CloseHandle(done);
    }
    void Release() {
        if (--holders == 0) delete this;
    }
    const std::string host;
    const std::string port;
    // Manual-reset and set once rc and result are written; the waiter reads those two only after
    // seeing it signaled.
    HANDLE done;
    int rc = 0;
    addrinfo* result = nullptr;
    // One count for the waiter and one for the thread, set before the thread exists.
    std::atomic<int> holders{2};
};

struct Start {
    Lookup* lookup;
    HMODULE module;  // the DLL, held loaded until the thread has left its code
};

DWORD WINAPI Resolve(void* argument) {
    const Start start = *static_cast<Start*>(argument);
    delete static_cast<Start*>(argument);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    Lookup* const lookup = start.lookup;
    lookup->rc = getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &hints, &lookup->result);
    SetEvent(lookup->done);
    // Must come before the call below, which does not return.
    lookup->Release();
    // A host may unload the DLL while a lookup given up on still runs: the
    // thread holds its own reference and drops it as it ends.
    FreeLibraryAndExitThread(start.module, 0);
    return 0;
}

}  // namespace

LookupStatus LookUpName(const std::string& host, const std::string& port,
                        std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel,
                        std::vector<FoundAddress>& found, std::string& error) {
    auto* lookup = new Lookup(host, port);
    HMODULE module = nullptr;
    // The module reference is taken here, before the thread starts, so there is no moment when the
    // thread runs without it.
    if (!lookup->done ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Resolve), &module)) {
        delete lookup;
        error = "cannot start a name lookup (error " + std::to_string(GetLastError()) + ")";
        return LookupStatus::Failed;
    }
    auto* start = new Start{lookup, module};
    HANDLE thread = CreateThread(nullptr, 0, Resolve, start, 0, nullptr);
    // No thread took over its share, so everything is freed directly and not through Release.
    if (!thread) {
        error = "cannot start a name lookup (error " + std::to_string(GetLastError()) + ")";
        delete start;
        FreeLibrary(module);
        delete lookup;
        return LookupStatus::Failed;
    }
    CloseHandle(thread);
    LookupStatus status = LookupStatus::Found;
    for (;;) {
        if (cancel && cancel->load()) {
            status = LookupStatus::Cancelled;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            status = LookupStatus::TimedOut;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The remaining time is cut to whole milliseconds, so 0.4 ms left would give a wait of 0
        // and a busy loop; adding 1 makes it 1 ms. With 300 ms left the slice is 20.
        const DWORD slice = static_cast<DWORD>(std::min<long long>(kCancelSliceMs, left + 1));
        if (WaitForSingleObject(lookup->done, slice) == WAIT_OBJECT_0) break;
    }
    if (status != LookupStatus::Found) {
        // The thread may still be writing rc and result, so neither is looked at on this path.
        lookup->Release();
        return status;
    }
    if (lookup->rc != 0) {
        error = std::system_category().message(lookup->rc) + " (" + std::to_string(lookup->rc) + ")";
        lookup->Release();
        return LookupStatus::Failed;
    }
    // Addresses are appended to found, which is not cleared first; one that cannot be written as a
    // number is skipped.
    for (const addrinfo* a = lookup->result; a; a = a->ai_next) {
        char address[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, static_cast<int>(a->ai_addrlen), address, sizeof address, nullptr, 0,
                        NI_NUMERICHOST) != 0) {
            continue;
        }
        unsigned short number = 0;
        if (a->ai_family == AF_INET) number = ntohs(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_port);
        if (a->ai_family == AF_INET6) number = ntohs(reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_port);
        found.push_back(FoundAddress{address, number});
    }
    lookup->Release();
    return LookupStatus::Found;
}

}  // namespace kova::platform
