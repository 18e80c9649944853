// The recognition worker: wakes when the segmenter announces a start or an
// end (or a stop or the engine's end asks), calls the host's callbacks,
// processes every finished utterance and counts idle time toward the
// time-over callback. Nothing thrown on this thread escapes it: a failure
// costs the utterance, never the host.
#include <algorithm>
#include <exception>
#include <iostream>

#include "engine/host_callbacks.h"
#include "engine/kova_dll.h"

namespace kova {
namespace {

// The longest idle wait: the idle time is measured on the clock after every
// wait, so a platform that stretches a wait (a timer tick) delays the
// time-over by nothing, and a scripted clock is read often enough.
constexpr int64_t kLongestIdleWaitMs = 1000;

template <typename F>
bool Guarded(F&& f) {
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        std::cerr << "exception: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "exception: unknown exception from a callback or the utterance processing" << std::endl;
    }
    return false;
}

}  // namespace

void KovaDll::RecognitionWorker() {
    bool startedNotified = false;
    workerEvent.Wait(platform::kInfinite);
    if (workerQuit) return;
    for (;;) {
        if (workerPaused) {
            workerEvent.Reset();  // the acknowledgement stop waits for
            workerEvent.Wait(platform::kInfinite);
        } else {
            const SegmenterState state = segmenter->State();
            if (state == UtteranceEnded) {
                Guarded([] { Notify(speechEndCallback); });
                const UtteranceSpan utterance = segmenter->TakeUtterance();
                Guarded([this, &utterance] { ProcessUtterance(utterance); });
                segmenter->FinishUtterance();
                capture->WakeCaptureThread();
                startedNotified = false;
            } else if (state == SpeechStarted && !startedNotified) {
                Guarded([] { Notify(speechStartCallback); });
                startedNotified = true;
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
                if (counted < limit && waitCounterMs >= limit) Guarded([] { Notify(timeOverCallback); });
            }
        }
        if (workerQuit) return;
    }
}

}  // namespace kova
