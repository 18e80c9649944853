#pragma once
// The one audio format of the engine and the sizes of its buffers: 16-bit
// signed little-endian mono PCM at 16 kHz, captured in 50 ms buffers.
//
// Constants; any thread.
#include <cstddef>
#include <cstdint>

namespace kova {

inline constexpr uint32_t kSampleRate = 16000;
inline constexpr uint16_t kChannels = 1;
inline constexpr uint16_t kBitsPerSample = 16;
inline constexpr uint16_t kBlockAlign = 2;
inline constexpr uint32_t kBytesPerSecond = kSampleRate * kBlockAlign;

inline constexpr std::size_t kBufferSamples = 800;                     // 50 ms
inline constexpr std::size_t kBufferBytes = kBufferSamples * kBlockAlign;  // 1600
inline constexpr std::size_t kRingBuffers = 400;                       // 20 s
inline constexpr std::size_t kRingBytes = kRingBuffers * kBufferBytes;     // 640000

}  // namespace kova
