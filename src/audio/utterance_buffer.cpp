/*
 * Gives the shared PCM bytes and their mutex static storage.
 */
#include "audio/utterance_buffer.h"

namespace kova {

uint8_t UtteranceBuffer[kRingBytes] = {};
std::mutex UtteranceBufferMutex;

}  // namespace kova
