/*
 * Packs bytes three at a time into four 6-bit characters, and unpacks them through a bit
 * accumulator. Encoding to a new string is an append to an empty one; decoding maps each character
 * back with the inverse of the alphabet table and stops at the first one it refuses.
 */
#include "common/base64.h"

namespace kova {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of c, or -1 when c is not in the alphabet.
int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// The single byte 0x4D gives v = 0x4D0000, so sextets 19 and 16, then two pads: "TQ==".
void Base64EncodeAppend(const uint8_t* bytes, std::size_t length, std::string& out) {
    const std::size_t at = out.size();
    // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters. The pointer is taken after
    // the resize, which may move the storage.
    out.resize(at + (length + 2) / 3 * 4);
    char* o = out.data() + at;
    for (std::size_t i = 0; i < length; i += 3) {
        const bool has1 = i + 1 < length;
        const bool has2 = i + 2 < length;
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (has1 ? uint32_t{bytes[i + 1]} << 8 : 0u) |
                           (has2 ? uint32_t{bytes[i + 2]} : 0u);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = has1 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = has2 ? kAlphabet[v & 63] : '=';
    }
}

std::string Base64Encode(const uint8_t* bytes, std::size_t length) {
    std::string out;
    Base64EncodeAppend(bytes, length, out);
    return out;
}

bool Base64Decode(const std::string& text, std::string& out) {
    if (text.size() % 4 != 0) return false;
    out.clear();
    out.reserve(text.size() / 4 * 3);
    unsigned value = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            if (i + 2 < text.size()) return false;  // at most two, at the very end
            ++padding;
            continue;
        }
        // A character after "=", as in "QQ=A".
        if (padding) return false;
        const int sextet = SextetOf(text[i]);
        if (sextet < 0) return false;
        // Old bits shift out of the top harmlessly; after each output at most 4 unread bits
        // remain.
        value = (value << 6) | static_cast<unsigned>(sextet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return true;
}

}  // namespace kova
