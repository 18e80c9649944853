// The recognition worker: wakes when the segmenter publishes a start, an
// end or a drop (or a stop or the engine's end asks), calls the host's
// callbacks, processes every finished utterance and counts idle time toward
// the time-over callback. Nothing thrown on this thread escapes it: a
// failure costs the utterance, never the host.
#include <algorithm>
#include <utility>

#include "common/boundary.h"
#include "engine/host_callbacks.h"
#include "engine/kova_dll.h"
#include "engine/publication.h"

namespace kova {
namespace {

// The longest idle wait: the idle time is measured on the clock after every
// wait, so a platform that stretches a wait (a timer tick) delays the
// time-over by nothing, and a scripted clock is read often enough.
constexpr int64_t kLongestIdleWaitMs = 1000;

template <typename F>
bool Guarded(const Messages& messages, F&& f) {
    return Contain(messages.Output(), Stream::Err, "exception: ", std::forward<F>(f));
}

}  // namespace

void KovaDll::RecognitionWorker() {
    uint32_t announced = 0;  // the start told to the host whose end is not yet told; 0: none
    uint32_t handled = 0;    // the latest start whose whole story the host was told
    workerEvent.Wait(platform::kInfinite);
    for (;;) {
        if (workerQuit) return;
        const bool served = ServeSegmenter(announced, handled);
        if (workerQuit) return;
        if (workerPaused) {
            // Capture stopped before the pause was asked for: what it
            // published is served to the end (an utterance that ended
            // before the stop is still processed), then the worker rests.
            if (served) continue;
            workerEvent.Reset();
            workerIdle.Set();  // the acknowledgement stop waits for
            workerEvent.Wait(platform::kInfinite);
            continue;
        }
        if (served) continue;
        // Idle: wait for the segmenter, at most until the time-over is due.
        // The count is the milliseconds spent waiting, so processing does
        // not count; the time-over fires when the count crosses the limit,
        // once until a published result clears the count.
        const int64_t limit = settings.waitLimitMs;
        int64_t waitMs = kLongestIdleWaitMs;
        if (waitCounterMs < limit) waitMs = std::min(waitMs, limit - waitCounterMs);
        const int64_t before = idleClock();
        workEvent.Wait(static_cast<uint32_t>(waitMs));
        const int64_t counted = waitCounterMs;
        waitCounterMs += std::max<int64_t>(0, idleClock() - before);
        if (counted < limit && waitCounterMs >= limit) Guarded(messages, [] { Notify(timeOverCallback); });
    }
}

// One look at what the segmenter published, taken in one step: the start
// under way and the finished utterance waiting, if any. The host's callbacks
// stay in step: every speech-start is followed by exactly one speech-end
// before the next speech-start, and a result only follows an end. A start
// whose utterance was dropped (too short, a tone, the device lost, listening
// stopped, replaced while recognition was busy) gets its end with no result;
// an utterance that started and ended before the worker looked gets its
// start, then its end. Returns whether anything was done.
bool KovaDll::ServeSegmenter(uint32_t& announced, uint32_t& handled) {
    const HandOff handOff = segmenter->Take(current);
    const bool ownEnd = handOff.taken && current.startCount == announced;
    bool served = false;
    if (announced != 0 && !ownEnd && handOff.activeStart != announced) {
        Guarded(messages, [] { Notify(speechEndCallback); });
        ReportDrop(announced);
        handled = std::max(handled, announced);
        announced = 0;
        served = true;
    }
    // Utterances that ended and were replaced before the worker could take
    // them, older than the one taken now: each still reaches the host,
    // start, end and outcome, so no utterance is lost without a word.
    uint32_t replaced[8];
    const int n = segmenter->ReplacedAfter(handled, replaced, 8);
    for (int i = 0; i < n; ++i) {
        if (replaced[i] == announced || (handOff.taken && replaced[i] >= current.startCount)) continue;
        Guarded(messages, [] { Notify(speechStartCallback); });
        Guarded(messages, [] { Notify(speechEndCallback); });
        ReportDrop(replaced[i]);
        handled = std::max(handled, replaced[i]);
        served = true;
    }
    if (handOff.taken) {
        handled = std::max(handled, current.startCount);
        if (!ownEnd) Guarded(messages, [] { Notify(speechStartCallback); });
        Guarded(messages, [] { Notify(speechEndCallback); });
        announced = 0;
        outcomeReported = false;
        Guarded(messages, [this] { ProcessUtterance(current); });
        if (!outcomeReported) {
            ReportOutcome(KOVA_OUTCOME_ENGINE_ERROR, "the engine failed on this utterance (the line before says how)");
        }
        return true;
    }
    if (handOff.activeStart != 0 && handOff.activeStart != announced) {
        Guarded(messages, [] { Notify(speechStartCallback); });
        announced = handOff.activeStart;
        handled = std::max(handled, announced - 1);
        served = true;
    }
    return served;
}

void KovaDll::ReportOutcome(int outcome, const std::string& detail) {
    CopyToBuffer(outcomeDetail, sizeof outcomeDetail, detail);
    lastOutcome = outcome;
    outcomeReported = true;
    if (KovaOutcomeCallback callback = outcomeCallback.load()) {
        Guarded(messages, [callback, outcome, this] { callback(outcome, outcomeDetail); });
    }
}

// The outcome of an announced start whose utterance was not handed over.
void KovaDll::ReportDrop(uint32_t start) {
    DropReason reason = DropReason::None;
    std::string detail;
    if (!segmenter->DropOf(start, reason, detail)) {
        ReportOutcome(KOVA_OUTCOME_ENGINE_ERROR, "the utterance ended without a known reason");
        return;
    }
    switch (reason) {
        case DropReason::TooShort: ReportOutcome(KOVA_OUTCOME_DROPPED_TOO_SHORT, detail); break;
        case DropReason::Tone:
        case DropReason::ToneGlide: ReportOutcome(KOVA_OUTCOME_DROPPED_TONE, detail); break;
        case DropReason::QuieterThanRoom: ReportOutcome(KOVA_OUTCOME_DROPPED_QUIET, detail); break;
        case DropReason::DeviceLost: ReportOutcome(KOVA_OUTCOME_DEVICE_LOST, detail); break;
        case DropReason::Stopped: ReportOutcome(KOVA_OUTCOME_STOPPED, detail); break;
        case DropReason::Replaced: ReportOutcome(KOVA_OUTCOME_REPLACED, detail); break;
        case DropReason::None: ReportOutcome(KOVA_OUTCOME_ENGINE_ERROR, detail); break;
    }
}

}  // namespace kova
