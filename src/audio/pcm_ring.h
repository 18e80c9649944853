#pragma once
// The capture ring: 400 buffers of 1600 bytes (20 s) that the recording
// device fills in turn. Buffer k always lies at byte k * 1600.
//
// One per process. The device writes only queued buffers; the capture
// thread reads a buffer once it is marked done; the utterance writer copies
// analysed buffers out before the device comes round to them again.
#include <cstdint>

#include "audio/audio_format.h"

namespace kova {

extern uint8_t PcmRing[kRingBytes];

inline uint8_t* RingBuffer(std::size_t k) { return PcmRing + k * kBufferBytes; }

}  // namespace kova
