#pragma once
// Writes 16 kHz mono 16-bit WAV files for tests.
#include <string>
#include <vector>

#include "common/wav_file.h"
#include "support/scratch_dir.h"

namespace kova::test {

inline void WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate = 16000) {
    auto header = MakeWavHeader(static_cast<uint32_t>(samples.size() * 2));
    header[24] = static_cast<uint8_t>(rate);
    header[25] = static_cast<uint8_t>(rate >> 8);
    header[26] = static_cast<uint8_t>(rate >> 16);
    std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
    bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    WriteFile(path, bytes);
}

// Buffers of 800 samples, each filled with one value.
inline std::vector<int16_t> Buffers(std::initializer_list<int16_t> values) {
    std::vector<int16_t> samples;
    for (int16_t v : values) samples.insert(samples.end(), 800, v);
    return samples;
}

}  // namespace kova::test
