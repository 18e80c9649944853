#pragma once
// Closes connections that have not sent a complete request (or finished the
// TLS handshake) within the limit, so clients that connect and send nothing
// cannot hold the server's connection threads.
//
// Connection threads arm and disarm their own socket; one watch thread
// shuts down the sockets whose deadline passed, which ends the blocking read
// of the thread serving it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kova::asr_server {

class Deadlines {
public:
    using Clock = std::chrono::steady_clock;
    // onExpired is told each connection closed (on the watch thread).
    Deadlines(Clock::duration limit, std::function<void()> onExpired);
    ~Deadlines();
    Deadlines(const Deadlines&) = delete;
    Deadlines& operator=(const Deadlines&) = delete;

    // The socket (its native handle) must be read from within the limit.
    void Arm(int socket);
    // While a request is answered, or once the connection ends.
    void Disarm(int socket);

private:
    void Watch();

    const Clock::duration limit;
    const std::function<void()> onExpired;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::map<int, Clock::time_point> armed;
    std::thread watcher;
};

}  // namespace kova::asr_server
