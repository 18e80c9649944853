#pragma once
// Sizes of the engine's fixed text buffers. Hosts read the published ones
// through the getters, so their sizes bound what a host can receive.
//
// Constants; any thread.
#include <cstddef>

namespace kova {

inline constexpr std::size_t kPublishedBytes = 2000;  // hypBuffer, cmdBuffer
inline constexpr std::size_t kLogLineBytes = 2000;    // one daily-log line
inline constexpr std::size_t kLanguageBytes = 20;     // langBuffer
inline constexpr std::size_t kMessageBytes = 500;     // console messages
inline constexpr std::size_t kOutcomeDetailBytes = 300;  // the outcome's phrase

}  // namespace kova
