#pragma once
// The utterance the segmentation core has under way: where it starts, what
// its loudness is measured against, where its speech lies (buffer indices
// and sample positions that never wrap), and the end rules' counters.
//
// A plain value; the segmentation core's thread.
#include "audio/end_rules.h"
#include "audio/segmenter_timing.h"

namespace kova {

struct UtteranceUnderWay {
    BufferIndex start = 0;        // its start, the lead-in rule applied (startX)
    BufferIndex startBuffer = 0;  // the buffer that started it
    float floor = 0.0f;  // the floor at its start, capped: its end margin counts from it
    // The window's floor at its start, capped: a buffer's own energy (the
    // quiet end, the audible ending) and the peak count from it. The same
    // as floor unless the end's floor is the room's.
    float windowFloor = 0.0f;
    float peak = 0.0f;   // its loudest smoothed energy since the start buffer
    SamplePosition speechStart = 0;  // where the minimum speech counts from
    SamplePosition speechEnd = 0;    // where an end rule found its speech ended
    // With the tone share rule: the sums over it, from the buffers whose
    // average started it.
    double tone = 0.0;
    double total = 0.0;
    // The end rules' run counters, from its start buffer on.
    EndRuns runs;
};

}  // namespace kova
