#pragma once
// Standard Base64 (RFC 4648 section 4), the encoding of the audio in every
// transcription request. Used by the transcription client (encoding, on the
// recognition worker or a host's thread), the reference server and the tests
// (decoding). Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kova {

// "=" padding, no line breaks: 4 * ceil(length / 3) characters.
std::string Base64Encode(const uint8_t* bytes, std::size_t length);
// The same characters appended to out, which grows once.
void Base64EncodeAppend(const uint8_t* bytes, std::size_t length, std::string& out);

// Strict decoding: a multiple of four characters of the standard alphabet,
// "=" padding only at the end. false (and out unspecified) for anything
// else.
bool Base64Decode(const std::string& text, std::string& out);

}  // namespace kova
