#pragma once
// What the segmentation core reports of one step: an utterance started,
// ended (sent), or dropped with the reason and the value that decided it.
//
// Plain values; any thread.
#include <cstdint>

namespace kova {

enum class SegmentKind : uint8_t { Started, Ended, Dropped };

// The end rule that ended an utterance (end_rules.h holds them); None for an
// end no rule decided (push-to-talk, listening stopped).
enum class EndRule : uint8_t { None, MinSilence, FloorSilence, QuietRun, Cut, SpeakerReturn };

// Why an utterance whose start was found is not sent.
enum class DropReason : uint8_t {
    None,
    TooShort,         // the speech lasted the minimum speech or less
    Tone,             // much of its energy one steady tone above the tone band: a beep, an alarm
    QuieterThanRoom,  // never stood clear of the room's floor: others talking
    DeviceLost,       // the recording device went away mid-utterance
    Stopped,          // listening stopped mid-utterance
    Replaced,         // ended, but a newer one replaced it before recognition took it
    // Its strongest frequency held its pitch as no voice does: a ring, a
    // dial tone. (Numbered after the others: the quality tool's plot files
    // name a reason by its number.)
    ToneGlide,
};

struct SegmentEvent {
    SegmentKind kind = SegmentKind::Started;
    DropReason reason = DropReason::None;
    // The utterance's start buffer (ring position); its saved audio begins
    // kLeadInBuffers before it.
    int32_t startX = 0;
    // The buffer its end was decided in (not part of it); -1 for a drop
    // before any end (device lost, stopped).
    int32_t endX = -1;
    // Ended: the start before the restart rule moved it later; -1 if it did
    // not move.
    int32_t movedFrom = -1;
    // Ended: where the speaker came back after others talked below them,
    // when that ended it (the next utterance starts there); -1 otherwise.
    int32_t returnedAt = -1;
    // Ended, or dropped at an end: the rule that ended it, and the floor it
    // was measured against (0 without floor rules).
    EndRule endRule = EndRule::None;
    float floor = 0.0f;
    // What the buffer of the event showed.
    float score = 0.0f;
    float previousSmoothed = 0.0f;  // the smoothed energy six buffers back
    float smoothed = 0.0f;
    // Dropped: the value that decided it, the reason's own only.
    // Tone: the share of the utterance's energy that is one steady tone
    // above the tone band.
    double toneShare = 0.0;
    // ToneGlide: the most its strongest frequency moved from one loud
    // buffer to the next.
    float glideHz = 0.0f;
    // QuieterThanRoom: how far its loudest stood above the floor, and the
    // least it needed.
    float peakRise = 0.0f;
    float minPeakRise = 0.0f;
};

// What one step found: nothing, a start, an end or drop, a start and an end
// in the same buffer (in that order), or an end or drop and the next start
// where the speaker came back after others talked (in that order). No
// allocation.
class StepEvents {
public:
    void Add(const SegmentEvent& e) { items[count++] = e; }
    const SegmentEvent* begin() const { return items; }
    const SegmentEvent* end() const { return items + count; }
    int Size() const { return count; }
    bool Empty() const { return count == 0; }

private:
    SegmentEvent items[2];
    int count = 0;
};

}  // namespace kova
