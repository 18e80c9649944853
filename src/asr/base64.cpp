/*
 * Packs every three input bytes into a 24-bit number and writes it as four 6-bit alphabet indexes.
 */
#include "asr/base64.h"

namespace kova {

std::string base64Encode(const uint8_t* bytes, std::size_t length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve 8 characters.
    out.reserve((length + 2) / 3 * 4);
    for (std::size_t i = 0; i < length; i += 3) {
        const bool has1 = i + 1 < length;
        const bool has2 = i + 2 < length;
        // Absent tail bytes count as zero and are not read: 0x4D alone gives 0x4D0000, hence
        // "TQ==".
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (has1 ? uint32_t{bytes[i + 1]} << 8 : 0u) |
                           (has2 ? uint32_t{bytes[i + 2]} : 0u);
        // No mask needed: v stays below 2^24.
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += has1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += has2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

}  // namespace kova
