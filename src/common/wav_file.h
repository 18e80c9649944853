#pragma once
// The 44-byte RIFF WAVE header of the engine's format, and reading a WAV
// file of that format (for replaying recordings and for tests).
//
// Pure functions; called by the utterance writer on the recognition
// worker, and by the replay device and the tests.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kova {

inline constexpr std::size_t kWavHeaderBytes = 44;

// Header for dataBytes of 16 kHz mono 16-bit PCM.
std::array<uint8_t, kWavHeaderBytes> MakeWavHeader(uint32_t dataBytes);

// Reads a 16 kHz mono 16-bit PCM WAV file. On failure returns false and says
// why in error, naming the file and what it holds instead.
bool ReadWavFile(const std::string& path, std::vector<int16_t>& samples, std::string& error);

}  // namespace kova
