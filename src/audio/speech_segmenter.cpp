#include "audio/speech_segmenter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/thread.h"

namespace kova {
namespace {

constexpr int32_t kRing = static_cast<int32_t>(kRingBuffers);

constexpr auto At = RingPosition;

}  // namespace

SpeechSegmenter::SpeechSegmenter(std::unique_ptr<VadScorer> scorer, const Messages& out,
                                 const SegmentationSettings& settings, const uint8_t* ring)
    : core(std::move(scorer), kSpeechThreshold, settings), out(out), ring(ring) {}

void SpeechSegmenter::Step(const float* frame, float energy, int32_t k) {
    std::lock_guard<std::mutex> lock(mutex);
    ++stepped;
    stepPosition = k;
    Publish(core.Step(frame, energy, k));
    EndIfRequested();
}

bool SpeechSegmenter::RequestEnd() {
    std::lock_guard<std::mutex> lock(mutex);
    endRequested = activeStart;
    return activeStart != 0;
}

// Under the lock. An end asked for an utterance that has since ended (or
// been dropped) on its own is forgotten: it belongs to no later one.
void SpeechSegmenter::EndIfRequested() {
    if (endRequested == 0) return;
    if (endRequested == activeStart && core.InSpeech()) Publish(core.EndNow());
    endRequested = 0;
}

float SpeechSegmenter::LastScore() const {
    std::lock_guard<std::mutex> lock(mutex);
    return core.LastStep().score;
}

void SpeechSegmenter::DeviceInterrupted() {
    std::lock_guard<std::mutex> lock(mutex);
    Publish(core.Interrupt(DropReason::DeviceLost));
    ++run;
}

void SpeechSegmenter::ListeningStopped() {
    std::lock_guard<std::mutex> lock(mutex);
    // A stop right after a push-to-talk end keeps the utterance.
    EndIfRequested();
    Publish(core.Interrupt(DropReason::Stopped));
    ++run;
}

HandOff SpeechSegmenter::Take(FinishedUtterance& into) {
    std::lock_guard<std::mutex> lock(mutex);
    HandOff h;
    h.activeStart = activeStart;
    if (hasWaiting) {
        std::swap(into, waiting);
        hasWaiting = false;
        h.taken = true;
    }
    return h;
}

bool SpeechSegmenter::DropOf(uint32_t start, DropReason& reason, std::string& detail) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Drop& d : drops) {
        if (d.start == start && d.reason != DropReason::None) {
            reason = d.reason;
            detail = d.detail;
            return true;
        }
    }
    return false;
}

int SpeechSegmenter::ReplacedAfter(uint32_t after, uint32_t* starts, int max) const {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const Drop& d : drops) {
        if (d.reason == DropReason::Replaced && d.start > after && n < max) starts[n++] = d.start;
    }
    std::sort(starts, starts + n);
    return n;
}

void SpeechSegmenter::NoteDrop(uint32_t start, DropReason reason, const char* detail) {
    Drop& d = drops[nextDrop];
    nextDrop = (nextDrop + 1) % kKeptDrops;
    d.start = start;
    d.reason = reason;
    std::snprintf(d.detail, sizeof d.detail, "%s", detail);
}

SegmenterView SpeechSegmenter::LastStep() const {
    std::lock_guard<std::mutex> lock(mutex);
    return core.LastStep();
}

void SpeechSegmenter::Publish(const StepEvents& events) {
    for (const SegmentEvent& e : events) Publish(e);
}

void SpeechSegmenter::Say(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    std::vsnprintf(messageText, sizeof messageText, format, args);
    va_end(args);
    out.Record(Stream::Err, messageText);
}

// Says the event, publishes it, then wakes the worker: the line comes before
// anything the worker prints about it.
void SpeechSegmenter::Publish(const SegmentEvent& e) {
    const double p = e.score, before = e.previousSmoothed, now = e.smoothed;
    switch (e.kind) {
        case SegmentKind::Started:
            activeStart = ++startCount;
            if (activeStart == 0) activeStart = ++startCount;  // 0 means none
            Say("KOVA: VAD startX=%d, output=%.3f, energy (%.3f, %.3f)", e.startX, p, before, now);
            break;
        case SegmentKind::Ended:
            if (e.movedFrom >= 0) {
                Say("KOVA: VAD startX=%d (was %d): the quieter talk before it, back at the room's floor between, "
                    "is left out",
                    e.startX, e.movedFrom);
            }
            Keep(e);
            Say("KOVA: VAD endX=%d, output=%.3f, energy (%.3f, %.3f)", e.endX, p, before, now);
            if (e.returnedAt >= 0) {
                Say("KOVA: VAD endX=%d: others talked below the speaker until the speaker came back "
                    "at %d, where the next utterance starts",
                    e.endX, e.returnedAt);
            }
            break;
        case SegmentKind::Dropped: {
            char detail[160] = {};
            switch (e.reason) {
                case DropReason::TooShort:
                    out.Write(Stream::Out, "** VAD too short speech duration \n");
                    std::snprintf(detail, sizeof detail, "shorter than the minimum speech");
                    break;
                case DropReason::Tone:
                    Say("KOVA: ** utterance startX=%d, endX=%d not sent: %.0f %% of its energy is a steady tone "
                        "above %.0f Hz, as in a beep or an alarm, not a voice",
                        e.startX, e.endX, e.toneShare * 100.0, static_cast<double>(kToneBandHz));
                    std::snprintf(detail, sizeof detail, "a steady tone: %.0f %% of its energy above %.0f Hz",
                                  e.toneShare * 100.0, static_cast<double>(kToneBandHz));
                    break;
                case DropReason::ToneGlide:
                    Say("KOVA: ** utterance startX=%d, endX=%d not sent: its strongest frequency moved at most "
                        "%.1f Hz from one loud buffer to the next, as a ring or a dial tone holds its pitch "
                        "and no voice does",
                        e.startX, e.endX, static_cast<double>(e.glideHz));
                    std::snprintf(detail, sizeof detail, "a steady tone: its strongest frequency moved at most %.1f Hz",
                                  static_cast<double>(e.glideHz));
                    break;
                case DropReason::QuieterThanRoom:
                    Say("KOVA: ** utterance startX=%d, endX=%d not sent: at its loudest it stood only %.2f above "
                        "the room's floor (less than %.2f), as others talking behind the speaker do",
                        e.startX, e.endX, static_cast<double>(e.peakRise), static_cast<double>(e.minPeakRise));
                    std::snprintf(detail, sizeof detail, "quieter than the room: %.2f above its floor, less than %.2f",
                                  static_cast<double>(e.peakRise), static_cast<double>(e.minPeakRise));
                    break;
                case DropReason::DeviceLost:
                    Say("KOVA: ** utterance from startX=%d dropped: the recording device was lost", e.startX);
                    std::snprintf(detail, sizeof detail, "the recording device was lost");
                    break;
                case DropReason::Stopped:
                    Say("KOVA: utterance from startX=%d dropped: listening stopped before it ended", e.startX);
                    std::snprintf(detail, sizeof detail, "listening stopped before it ended");
                    break;
                case DropReason::Replaced:
                case DropReason::None:
                    break;
            }
            NoteDrop(activeStart, e.reason, detail);
            activeStart = 0;
            break;
        }
    }
    if (wake) wake->Set();
}

// Copies the utterance that ended out of the ring into the waiting slot:
// the buffers from kLeadInBuffers before its start up to, not including,
// its end buffer, in ring order. The ring still holds them all: the newest
// is at most the one before the buffer being analysed (an end at the
// speaker's return lies some buffers behind it).
void SpeechSegmenter::Keep(const SegmentEvent& e) {
    if (hasWaiting) {
        // Recognition is still busy with an earlier one and has not taken
        // this one: the newer replaces it.
        Say("KOVA: ** utterance startX=%d, endX=%d lost: recognition was still busy", waiting.startX, waiting.endX);
        NoteDrop(waiting.startCount, DropReason::Replaced, "replaced by a newer utterance while recognition was busy");
    }
    int32_t first = At(e.startX, kLeadInBuffers);
    int32_t count = At(e.endX, first);
    // The core ends every utterance at the cut, and positions run on
    // without a jump between interruptions; held here as well, so the copy
    // can never run past the slot.
    if (count > kMaxUtteranceBuffers) {
        first = At(e.endX, kMaxUtteranceBuffers);
        count = kMaxUtteranceBuffers;
    }
    waiting.size = static_cast<uint32_t>(count) * static_cast<uint32_t>(kBufferBytes);
    if (ring) {
        const int32_t head = std::min(count, kRing - first);
        std::memcpy(waiting.pcm.data(), ring + static_cast<std::size_t>(first) * kBufferBytes,
                    static_cast<std::size_t>(head) * kBufferBytes);
        std::memcpy(waiting.pcm.data() + static_cast<std::size_t>(head) * kBufferBytes, ring,
                    static_cast<std::size_t>(count - head) * kBufferBytes);
    }
    waiting.startX = e.startX;
    waiting.endX = e.endX;
    waiting.startCount = activeStart;
    waiting.endedMs = platform::ElapsedMs();
    waiting.run = run;
    // The end buffer is the one just stepped, or (a push-to-talk end) the
    // one after it.
    int32_t behind = At(stepPosition, e.endX);
    if (behind > kRing / 2) behind -= kRing;
    waiting.endBuffer = stepped - 1 - behind;
    activeStart = 0;
    hasWaiting = true;
}

}  // namespace kova
