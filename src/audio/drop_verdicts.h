#pragma once
// Why an utterance whose end was found is not sent: the drop rules in the
// order they are asked (too short, one steady tone's share, a tone that
// holds its pitch, never clear of the room's floor), each a const question
// of the utterance and the buffers it spans that answers with its verdict
// or nothing. The first verdict counts; none means the utterance is sent.
//
// Plain functions; the segmentation core's thread.
#include <optional>

#include "audio/buffer_timeline.h"
#include "audio/segment_event.h"
#include "audio/segmentation_settings.h"
#include "audio/utterance_under_way.h"

namespace kova {

// A drop and the value that decided it (only the reason's own is set).
struct DropVerdict {
    DropReason reason;
    double toneShare = 0.0;   // Tone
    float glideHz = 0.0f;     // ToneGlide
    float peakRise = 0.0f;    // QuieterThanRoom, and the least it needed
    float minPeakRise = 0.0f;
};

// What the drop rules ask about: the utterance ending at buffer end.
struct DropContext {
    const SegmentationSettings& settings;
    const UtteranceUnderWay& utterance;
    const BufferTimeline& timeline;
    BufferIndex end;
};

std::optional<DropVerdict> FirstDrop(const DropContext& c);

}  // namespace kova
