#pragma once
// Writes WAV files for tests: 16 kHz mono 16-bit unless told otherwise.
#include <string>
#include <vector>

#include "common/wav_file.h"
#include "support/scratch_dir.h"

namespace kova::test {

// Another rate or channel count only changes the header's format fields:
// what a device in the wrong format would deliver.
inline void WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate = 16000,
                     uint16_t channels = 1) {
    auto header = MakeWavHeader(static_cast<uint32_t>(samples.size() * 2));
    const uint32_t byteRate = rate * channels * 2;
    header[22] = static_cast<uint8_t>(channels);
    header[24] = static_cast<uint8_t>(rate);
    header[25] = static_cast<uint8_t>(rate >> 8);
    header[26] = static_cast<uint8_t>(rate >> 16);
    for (int i = 0; i < 4; ++i) header[28 + i] = static_cast<uint8_t>(byteRate >> (8 * i));
    header[32] = static_cast<uint8_t>(channels * 2);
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
