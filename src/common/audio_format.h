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

// The ring position back buffers before position k (after it for a negative
// back), wrapping around the ring.
constexpr int32_t RingPosition(int32_t k, int32_t back) {
    constexpr int32_t ring = static_cast<int32_t>(kRingBuffers);
    return ((k - back) % ring + ring) % ring;
}

}  // namespace kova
