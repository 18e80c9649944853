#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kova {

// Standard Base64 (RFC 4648 section 4): "=" padding, no line breaks;
// 4 * ceil(length / 3) characters.
std::string base64Encode(const uint8_t* bytes, std::size_t length);

}  // namespace kova
