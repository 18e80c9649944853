#include "platform/name_lookup.h"

#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace kova::platform {
namespace {

// How often a wait looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelSlice(20);

// One lookup, shared by the waiting exchange and the thread that resolves:
// whichever lets go last frees it.
struct Lookup {
    Lookup(const std::string& host, const std::string& port) : host(host), port(port) {}
    ~Lookup() {
        if (result) freeaddrinfo(result);
    }
    void Release() {
        if (--holders == 0) delete this;
    }
    const std::string host;
    const std::string port;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int rc = 0;
    int systemError = 0;
    addrinfo* result = nullptr;
    std::atomic<int> holders{2};
};

void Resolve(Lookup* lookup) noexcept {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const int rc = getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &hints, &lookup->result);
    const int systemError = errno;
    try {
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->rc = rc;
        lookup->systemError = systemError;
        lookup->done = true;
    } catch (const std::exception&) {
        // A mutex that cannot be locked leaves the waiter to its deadline.
    }
    lookup->finished.notify_all();
    lookup->Release();
}

// A lookup given up on still runs this library's code when it ends: the
// library is kept loaded from then on (a host's dlclose leaves it mapped),
// so that thread never returns into code that is gone.
void KeepLibraryLoaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&Resolve), &self) != 0 && self.dli_fname) {
            (void)dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
    });
}

}  // namespace

LookupStatus LookUpName(const std::string& host, const std::string& port,
                        std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel,
                        std::vector<FoundAddress>& found, std::string& error) {
    auto* lookup = new Lookup(host, port);
    try {
        std::thread(Resolve, lookup).detach();
    } catch (const std::exception& e) {
        delete lookup;
        error = std::string("cannot start a name lookup: ") + e.what();
        return LookupStatus::Failed;
    }
    LookupStatus status = LookupStatus::Found;
    {
        std::unique_lock<std::mutex> lock(lookup->mutex);
        for (;;) {
            if (lookup->done) break;
            if (cancel && cancel->load()) {
                status = LookupStatus::Cancelled;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                status = LookupStatus::TimedOut;
                break;
            }
            lookup->finished.wait_until(lock, std::min(deadline, now + kCancelSlice));
        }
    }
    if (status != LookupStatus::Found) {
        KeepLibraryLoaded();
        lookup->Release();
        return status;
    }
    if (lookup->rc != 0) {
        error = lookup->rc == EAI_SYSTEM ? std::strerror(lookup->systemError) : gai_strerror(lookup->rc);
        lookup->Release();
        return LookupStatus::Failed;
    }
    for (const addrinfo* a = lookup->result; a; a = a->ai_next) {
        char address[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, address, sizeof address, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        unsigned short number = 0;
        if (a->ai_family == AF_INET) number = ntohs(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_port);
        if (a->ai_family == AF_INET6) number = ntohs(reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_port);
        found.push_back(FoundAddress{address, number});
    }
    lookup->Release();
    return LookupStatus::Found;
}

}  // namespace kova::platform
