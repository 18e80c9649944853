#pragma once
// The last utterance's raw PCM, from offset 0, without a WAV header; zero
// until the first utterance.
//
// Owned by the engine. The utterance writer fills it on the recognition
// worker's thread; the transcription client reads it right after on the
// same thread, and a host's server probe reads its first bytes on the
// host's thread, possibly while the worker fills it. Both sides hold Lock()
// while they touch the bytes.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kova {

class UtteranceBuffer {
public:
    explicit UtteranceBuffer(std::size_t capacity) : bytes(capacity, 0) {}

    std::size_t Capacity() const { return bytes.size(); }
    uint8_t* Data() { return bytes.data(); }
    const uint8_t* Data() const { return bytes.data(); }
    std::mutex& Lock() const { return mutex; }

private:
    std::vector<uint8_t> bytes;
    mutable std::mutex mutex;
};

}  // namespace kova
