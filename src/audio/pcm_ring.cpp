#include "audio/pcm_ring.h"

namespace kova {

uint8_t PcmRing[kRingBytes] = {};

}  // namespace kova
