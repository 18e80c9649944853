/*
 * Keeps one queue of tickets per path, all under one mutex and one condition variable. A caller
 * joins the back of its path's queue and has the turn while its ticket is at the front; EndTurn
 * removes it and wakes the rest. With 4, 5 and 6 queued, 5 timing out and 4 ending lets 6 in.
 */
#include "platform/lock_turns.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace kova::platform {
namespace {

struct Turns {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t next = 1;
    std::map<std::string, std::deque<uint64_t>> waiting;  // per path, the holder first
};

Turns& AllTurns() {
    static Turns* const turns = new Turns;  // never destroyed: engines may outlive static destruction
    return *turns;
}

}  // namespace

bool AwaitTurn(const std::string& path, std::chrono::steady_clock::time_point deadline, uint64_t& ticket) {
    Turns& turns = AllTurns();
    std::unique_lock<std::mutex> lock(turns.mutex);
    ticket = turns.next++;
    // The reference survives the wait: map entries do not move, and this ticket keeps the queue
    // from becoming empty and being erased.
    std::deque<uint64_t>& queue = turns.waiting[path];
    queue.push_back(ticket);
    const bool mine = turns.changed.wait_until(lock, deadline, [&] { return queue.front() == ticket; });
    if (!mine) {
        queue.erase(std::find(queue.begin(), queue.end(), ticket));
        if (queue.empty()) turns.waiting.erase(path);
        turns.changed.notify_all();
    }
    return mine;
}

void EndTurn(const std::string& path, uint64_t ticket) {
    Turns& turns = AllTurns();
    std::lock_guard<std::mutex> lock(turns.mutex);
    auto found = turns.waiting.find(path);
    if (found == turns.waiting.end()) return;
    std::deque<uint64_t>& queue = found->second;
    queue.erase(std::remove(queue.begin(), queue.end(), ticket), queue.end());
    if (queue.empty()) turns.waiting.erase(found);
    turns.changed.notify_all();
}

}  // namespace kova::platform
