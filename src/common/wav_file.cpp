/*
 * Converts between the engine's PCM format and RIFF WAVE bytes. Writing fills a fixed header;
 * reading takes the whole file into memory, walks its chunks and needs a matching format chunk
 * before the samples. Integers pass through the byte helpers, least significant byte first, so the
 * result does not depend on the host's byte order.
 */
#include "common/wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "common/audio_format.h"

namespace kova {
namespace {

void Put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
    // 16000 (0x3E80) is stored as 80 3E 00 00.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t Get32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

}  // namespace

std::array<uint8_t, kWavHeaderBytes> MakeWavHeader(uint32_t dataBytes) {
    std::array<uint8_t, kWavHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 header bytes plus the
    // data, so 32000 gives 32036.
    Put32(&h[4], dataBytes + 36);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    Put32(&h[16], 16);
    Put16(&h[20], 1);  // PCM
    Put16(&h[22], kChannels);
    Put32(&h[24], kSampleRate);
    Put32(&h[28], kBytesPerSecond);
    Put16(&h[32], kBlockAlign);
    Put16(&h[34], kBitsPerSample);
    std::memcpy(&h[36], "data", 4);
    Put32(&h[40], dataBytes);
    return h;
}

bool ReadWavFile(const std::string& path, std::vector<int16_t>& samples, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be opened";
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(&bytes[0], "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0) {
        error = path + ": not a RIFF WAVE file";
        return false;
    }
    // Walk the chunks: "fmt " describes the samples, "data" holds them.
    bool haveFormat = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = Get32(&bytes[at + 4]);
        const std::size_t body = at + 8;
        const std::size_t available = bytes.size() - body;
        // A format chunk too short for the 16 bytes read below is skipped like an unknown one, so
        // a data chunk after it is refused.
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16 && available >= 16) {
            const uint16_t format = Get16(&bytes[body]);
            const uint16_t channels = Get16(&bytes[body + 2]);
            const uint32_t rate = Get32(&bytes[body + 4]);
            const uint16_t bits = Get16(&bytes[body + 14]);
            if (format != 1 || channels != kChannels || rate != kSampleRate || bits != kBitsPerSample) {
                error = path + ": holds format " + std::to_string(format) + ", " + std::to_string(channels) +
                        " channel(s), " + std::to_string(rate) + " Hz, " + std::to_string(bits) +
                        " bits; needed is PCM (1), 1 channel, 16000 Hz, 16 bits";
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            if (!haveFormat) {
                error = path + ": data before the format chunk";
                return false;
            }
            // The declared size may exceed what the file holds, so the smaller one counts; an odd
            // last byte is dropped, 5 bytes giving 2 samples.
            const std::size_t count = std::min<std::size_t>(size, available) / 2;
            // First change to samples, so every failure leaves the caller's vector as it was; an
            // empty data chunk succeeds with no samples.
            samples.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                samples[i] = static_cast<int16_t>(Get16(&bytes[body + 2 * i]));
            }
            return true;
        }
        // A chunk of size 5 whose body is at 44 puts the next one at 50; a size reaching past the
        // end of the file ends the loop.
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    error = path + ": no audio data";
    return false;
}

}  // namespace kova
