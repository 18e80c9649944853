// The recognition worker: polls the segmenter every 10 ms while listening,
// calls the host's callbacks, processes every finished utterance and counts
// idle time toward the time-over callback. Nothing thrown on this thread
// escapes it: a failure costs the utterance, never the host.
#include <exception>
#include <iostream>

#include "engine/host_callbacks.h"
#include "engine/kova_dll.h"

namespace kova {
namespace {

constexpr uint32_t kPassMs = 10;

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
                platform::SleepMs(kPassMs);
                waitCounterMs += kPassMs;
                if (waitCounterMs == settings.waitLimitMs) Guarded([] { Notify(timeOverCallback); });
            }
        }
        if (workerQuit) return;
    }
}

}  // namespace kova
