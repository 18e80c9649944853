#pragma once
// Turns at a lock file for the writers of this process, in the order they
// came. A file lock is taken by whoever asks first once it is free; an
// engine that rewrites again at once would take it back before another
// engine of the process, waiting between tries, ever saw it free. Holders
// of a turn then take the file lock itself, which keeps other processes
// out. Process-wide by nature, as the file lock is: the one state of its
// kind here.
//
// Any thread.
#include <chrono>
#include <cstdint>
#include <string>

namespace kova::platform {

// Waits until deadline for path's turn; true with ticket set, to be given
// back with EndTurn.
bool AwaitTurn(const std::string& path, std::chrono::steady_clock::time_point deadline, uint64_t& ticket);
void EndTurn(const std::string& path, uint64_t ticket);

}  // namespace kova::platform
