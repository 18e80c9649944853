#pragma once
// What the capture thread computes of every 50 ms buffer.
#include <cstdint>

namespace kova {

// max(0, ln(mean square)) of 800 samples in raw sample units: squares as
// 32-bit integers summed in single precision in sample order, the mean in
// single precision, the logarithm in double precision.
float BufferEnergy(const int16_t* samples);

// Each sample / 32768 in single precision.
void ToFrame(const int16_t* samples, float* frame);

}  // namespace kova
