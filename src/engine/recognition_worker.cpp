// The recognition worker: wakes when the segmenter announces a start or an
// end (or a stop or the engine's end asks), calls the host's callbacks,
// processes every finished utterance and counts idle time toward the
// time-over callback. Nothing thrown on this thread escapes it: a failure
// costs the utterance, never the host.
#include <algorithm>
#include <utility>

#include "common/boundary.h"
#include "engine/host_callbacks.h"
#include "engine/kova_dll.h"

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

// The host's callbacks stay in step: every speech-start is followed by
// exactly one speech-end before the next speech-start, and a result only
// follows an end. An utterance dropped after its start was announced (too
// short, the device lost, replaced while recognition was busy) gets its end
// with no result; one that started and ended before the worker looked gets
// its start, then its end.
void KovaDll::RecognitionWorker() {
    bool announced = false;        // a start was announced and its end not yet
    uint32_t announcedStart = 0;   // which start (the segmenter's count)
    workerEvent.Wait(platform::kInfinite);
    if (workerQuit) return;
    for (;;) {
        if (workerPaused) {
            workerEvent.Reset();  // the acknowledgement stop waits for
            workerEvent.Wait(platform::kInfinite);
        } else {
            // The state first, then the count: a start raises the count
            // before it shows in the state.
            const SegmenterState state = segmenter->State();
            const uint32_t starts = segmenter->StartCount();
            if (announced && (state == Idle || starts != announcedStart)) {
                Guarded(messages, [] { Notify(speechEndCallback); });
                announced = false;
            }
            if (state == UtteranceEnded) {
                if (!announced) Guarded(messages, [] { Notify(speechStartCallback); });
                Guarded(messages, [] { Notify(speechEndCallback); });
                announced = false;
                const UtteranceSpan utterance = segmenter->TakeUtterance();
                Guarded(messages, [this, &utterance] { ProcessUtterance(utterance); });
                segmenter->FinishUtterance();
                capture->WakeCaptureThread();
            } else if (state == SpeechStarted && !announced) {
                Guarded(messages, [] { Notify(speechStartCallback); });
                announced = true;
                announcedStart = starts;
            } else {
                // Idle: wait for the segmenter, at most until the time-over
                // is due. The count is the milliseconds spent waiting, so
                // processing does not count, as before; the time-over fires
                // when the count crosses the limit, once until a published
                // result clears the count.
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
        if (workerQuit) return;
    }
}

}  // namespace kova
