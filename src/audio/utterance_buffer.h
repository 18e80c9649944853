#pragma once
// The last utterance's raw PCM, from offset 0, without a WAV header.
//
// One per process. Written by the utterance writer on the recognition
// worker's thread, read by the transcription client right after, on the same
// thread (and by a host's server probe, which sends its first 10 bytes).
// Zero until the first utterance.
//
// The probe may run on the host's thread while the worker fills the buffer,
// so both hold UtteranceBufferMutex while they touch it.
#include <cstdint>
#include <mutex>

#include "audio/audio_format.h"

namespace kova {

extern uint8_t UtteranceBuffer[kRingBytes];
extern std::mutex UtteranceBufferMutex;

}  // namespace kova
