#pragma once
// Ring positions for tests of copied audio: every buffer of a marked ring
// holds its own position, so the order of copied buffers reads back as a
// list of positions.
#include <initializer_list>
#include <utility>
#include <vector>

namespace kova::test {

// The positions of the inclusive ranges, in order.
inline std::vector<int> Positions(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<int> out;
    for (auto [from, to] : ranges) {
        for (int k = from; k <= to; ++k) out.push_back(k);
    }
    return out;
}

}  // namespace kova::test
