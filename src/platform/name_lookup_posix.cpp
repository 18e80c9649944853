#include "platform/name_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>

namespace kova::platform {
namespace {

// How often a wait looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelSlice(20);

// One request handed to the C library, with everything it points to. The
// library's own thread writes into it until the lookup has finished.
struct Request {
    Request(const std::string& host, const std::string& port) : host(host), port(port) {
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        block.ar_name = this->host.c_str();
        block.ar_service = this->port.c_str();
        block.ar_request = &hints;
        list[0] = &block;
    }
    ~Request() {
        if (block.ar_result) freeaddrinfo(block.ar_result);
    }
    const std::string host;
    const std::string port;
    addrinfo hints{};
    gaicb block{};
    gaicb* list[1] = {};
};

// Requests given up on while the library was still resolving them: freed
// by a later lookup once the library is done with them. What is still
// running when the process ends is left to it.
class Abandoned {
public:
    void Keep(std::unique_ptr<Request> request) {
        std::lock_guard<std::mutex> lock(mutex);
        Reap();
        requests.push_back(request.release());
    }
    void ReapFinished() {
        std::lock_guard<std::mutex> lock(mutex);
        Reap();
    }

private:
    void Reap() {
        auto finished = [](Request* r) {
            if (gai_error(&r->block) == EAI_INPROGRESS) return false;
            delete r;
            return true;
        };
        requests.erase(std::remove_if(requests.begin(), requests.end(), finished), requests.end());
    }
    std::mutex mutex;
    std::vector<Request*> requests;
};

Abandoned& AbandonedRequests() {
    static Abandoned* const abandoned = new Abandoned;  // never destroyed: the library may still write
    return *abandoned;
}

}  // namespace

LookupStatus LookUpName(const std::string& host, const std::string& port,
                        std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel,
                        std::vector<FoundAddress>& found, std::string& error) {
    AbandonedRequests().ReapFinished();
    auto request = std::make_unique<Request>(host, port);
    // No notification: the wait below asks the library for the result.
    if (const int rc = getaddrinfo_a(GAI_NOWAIT, request->list, 1, nullptr); rc != 0) {
        error = gai_strerror(rc);
        return LookupStatus::Failed;
    }
    int rc = EAI_INPROGRESS;
    LookupStatus status = LookupStatus::Found;
    for (;;) {
        rc = gai_error(&request->block);
        if (rc != EAI_INPROGRESS) break;
        if (cancel && cancel->load()) {
            status = LookupStatus::Cancelled;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            status = LookupStatus::TimedOut;
            break;
        }
        const auto slice = std::min<std::chrono::steady_clock::duration>(kCancelSlice, deadline - now);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
        timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const gaicb* const waitList[1] = {&request->block};
        gai_suspend(waitList, 1, &wait);
    }
    if (status != LookupStatus::Found) {
        // Out of the library's queue if it had not begun; otherwise it
        // finishes in the library's own time and is freed later.
        if (gai_cancel(&request->block) == EAI_NOTCANCELED) AbandonedRequests().Keep(std::move(request));
        return status;
    }
    if (rc != 0) {
        error = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return LookupStatus::Failed;
    }
    for (const addrinfo* a = request->block.ar_result; a; a = a->ai_next) {
        char address[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, address, sizeof address, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        unsigned short number = 0;
        if (a->ai_family == AF_INET) number = ntohs(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_port);
        if (a->ai_family == AF_INET6) number = ntohs(reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_port);
        found.push_back(FoundAddress{address, number});
    }
    return LookupStatus::Found;
}

}  // namespace kova::platform
