#pragma once
// The rules that end the utterance under way, as rows of one table: the
// minimum silence (with the audible ending's exception), the run back at
// the room's floor, the quiet run, the cut at the longest utterance, and
// the speaker's return after others talked alone. Each row moves its run
// counters on by one buffer, and decides from them; the first row that
// decides ends the utterance. Moving on is one explicit step
// (AdvanceEndRuns), deciding a const query (FirstEnd), so a buffer's
// counters are all moved on before any rule decides.
//
// Plain values and functions; the segmentation core's thread.
#include <array>
#include <cstdint>
#include <optional>

#include "audio/segment_event.h"
#include "audio/segmentation_settings.h"
#include "audio/segmenter_timing.h"

namespace kova {

// The run counters, one array for every row, and the one flag the minimum
// silence's exception needs.
enum EndCounter : uint8_t {
    kSilenceRun,    // buffers since the minimum silence's first buffer, 0: none under way
    kFloorRun,      // buffers in a row back at the floor, scored below the threshold
    kQuietRun,      // the same, by each buffer's own energy
    kValleyRun,     // buffers in a row far below the utterance's loudest
    kSinceValley,   // buffers since the last valley long enough ended, 0: none waiting
    kLastValley,    // that valley's length
    kEndCounters
};

struct EndRuns {
    std::array<int32_t, kEndCounters> count{};
    // No quiet buffer since the last one scored as speech: the ending runs
    // on from the speech, and a buffer heard in it is no silence.
    bool endingRunsOn = true;
};

// What the end rules see at buffer i of the utterance under way.
struct EndContext {
    const SegmentationSettings& settings;
    float threshold;
    BufferIndex i;
    float score;
    float energy;    // the buffer's own
    float smoothed;
    float floor;     // the utterance's floor
    float windowFloor;  // its window's floor, which a buffer's own energy counts from
    float peak;      // its loudest smoothed energy so far, this buffer's included
    BufferIndex start;  // its start (startX), the cut counts from its lead-in
    SamplePosition speechStart;  // where its speech began (the minimum speech counts from it)
    // The smoothed energy back within the margin of the floor (the buffer
    // that started it never is: it rose clear of the floor). Others talking
    // keep the score up after the speaker stopped; the energy falling back
    // still ends the utterance.
    bool backAtFloor;
};

// An end a rule decided at buffer i.
struct EndDecision {
    EndRule rule;
    SamplePosition speechEnd;  // where the speech ended
    BufferIndex endBuffer;     // the buffer after the utterance (endX)
    // The speaker's return: where the speaker came back, the next
    // utterance's start.
    std::optional<BufferIndex> returnedAt;
};

// Every row's counters moved on by the buffer of c (the rows that are off
// keep theirs).
EndRuns AdvanceEndRuns(const EndRuns& runs, const EndContext& c);

// The first row that decides, from counters already moved on by c's buffer.
std::optional<EndDecision> FirstEnd(const EndRuns& runs, const EndContext& c);

}  // namespace kova
