#pragma once
// A command said with a pause inside it can reach the recogniser as two
// utterances, the first holding no command ("front", then "left"). When the
// next utterance starts soon after such a one, its request carries the
// audio of both, from the first one's start to its own end, so that its
// result holds the whole phrase. The first keeps its own result: every
// utterance still has one outcome, in the order they were said.
//
// Whether two finished utterances join, and the joined audio: plain
// functions of their positions; the recognition worker's thread.
#include <cstdint>
#include <optional>

#include "audio/finished_utterance.h"

namespace kova {

// Where an utterance's audio lies, in buffers stepped since the segmenter
// was made (the end buffer is not part of it).
struct HeardSpan {
    uint32_t run = 0;
    int64_t audioBegin = 0;  // its first buffer, the lead-in's
    int64_t start = 0;       // its start (startX)
    int64_t end = 0;         // its end buffer
};
HeardSpan SpanOf(const FinishedUtterance& u);

// How many of next's leading buffers first already holds, when next joins
// first: heard in the same run of listening, next starting no more than
// windowBuffers after first ended, with no buffer between them that
// neither holds, and the two together no longer than the longest
// utterance. None when they do not join.
std::optional<int64_t> JoinOverlap(const HeardSpan& first, const HeardSpan& next, int32_t windowBuffers);

// The two as one utterance, into out: the audio of first followed by
// next's from where first's ends, from first's start to next's end, and
// next's place in what was heard.
void JoinAudio(const FinishedUtterance& first, const FinishedUtterance& next, int64_t overlap, FinishedUtterance& out);

}  // namespace kova
