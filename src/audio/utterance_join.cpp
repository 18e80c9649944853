#include "audio/utterance_join.h"

#include <cstring>

#include "common/audio_format.h"

namespace kova {

HeardSpan SpanOf(const FinishedUtterance& u) {
    HeardSpan s;
    s.run = u.run;
    s.end = u.endBuffer;
    s.audioBegin = u.endBuffer - static_cast<int64_t>(u.size / kBufferBytes);
    s.start = u.endBuffer - RingPosition(u.endX, u.startX);
    return s;
}

std::optional<int64_t> JoinOverlap(const HeardSpan& first, const HeardSpan& next, int32_t windowBuffers) {
    if (windowBuffers <= 0 || first.run != next.run) return std::nullopt;
    const int64_t after = next.start - first.end;
    if (after < 0 || after > windowBuffers) return std::nullopt;
    // Its lead-in must reach back into first, or a gap would be sent as if
    // nothing had been said there.
    if (next.audioBegin > first.end) return std::nullopt;
    if (next.end - first.audioBegin > kMaxUtteranceBuffers) return std::nullopt;
    return first.end - next.audioBegin;
}

void JoinAudio(const FinishedUtterance& first, const FinishedUtterance& next, int64_t overlap, FinishedUtterance& out) {
    const std::size_t skip = static_cast<std::size_t>(overlap) * kBufferBytes;
    const std::size_t tail = next.size > skip ? next.size - skip : 0;
    // JoinOverlap let only two that fit the longest utterance through.
    std::memcpy(out.pcm.data(), first.pcm.data(), first.size);
    std::memcpy(out.pcm.data() + first.size, next.pcm.data() + skip, tail);
    out.size = static_cast<uint32_t>(first.size + tail);
    out.startX = first.startX;
    out.endX = next.endX;
    out.startCount = next.startCount;
    out.endedMs = next.endedMs;
    out.run = next.run;
    out.endBuffer = next.endBuffer;
}

}  // namespace kova
