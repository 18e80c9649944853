#pragma once
// One finished utterance as the engine owns it from the moment it ended to
// the moment its request went out: its own copy of the audio, so neither a
// late worker nor the capture ring coming round again can change what is
// sent.
//
// Two exist per engine, both sized once for the longest utterance: the one
// waiting in the speech segmenter (filled on the capture thread under the
// segmenter's lock) and the worker's own, which a take swaps with it.
#include <cstdint>
#include <vector>

#include "audio/segmentation_settings.h"
#include "common/audio_format.h"

namespace kova {

inline constexpr std::size_t kMaxUtteranceBytes = static_cast<std::size_t>(kMaxUtteranceBuffers) * kBufferBytes;

struct FinishedUtterance {
    FinishedUtterance() : pcm(kMaxUtteranceBytes, 0) {}

    // 16 kHz 16-bit mono PCM, the first size bytes of it this utterance's.
    std::vector<uint8_t> pcm;
    uint32_t size = 0;
    // Its ring positions: the start buffer (the audio begins kLeadInBuffers
    // before it) and the buffer its end was decided in (not part of it).
    int32_t startX = 0;
    int32_t endX = -1;
    // Which start it belongs to (the segmenter's count of starts).
    uint32_t startCount = 0;
    // When its end was decided (steady milliseconds).
    int64_t endedMs = 0;
    // Where it lies in what was heard: the run of listening it was heard in
    // (a stop or a lost device begins the next), and its end buffer counted
    // in buffers stepped since the segmenter was made, which only grows.
    // Two utterances' audio follows on only within one run.
    uint32_t run = 0;
    int64_t endBuffer = 0;
};

}  // namespace kova
