#pragma once
// The segmentation core on the capture thread, and what the recognition
// worker sees of it.
//
// The capture thread steps it once per buffer. It runs the core, says each
// event in the engine's lines (texts in the daily log and on the console),
// and publishes it: a start as the count of starts under way; an end as a
// finished utterance whose audio it copies out of the capture ring at once,
// while every byte of it is still the one recorded. One utterance waits for
// the worker; a newer one replaces it and says so. The worker takes the
// start under way and the waiting utterance together (Take), in one step
// under the lock, so what it tells the host and what it sends always belong
// to the same utterance. The core starts its model state again itself, so
// nothing the worker does (or how long the server takes) changes what is
// heard next.
//
// Owned by the engine; Step, DeviceInterrupted and ListeningStopped come from
// the capture thread, Take, DropOf and ReplacedAfter from the worker.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/finished_utterance.h"
#include "audio/frame_sink.h"
#include "audio/segmenter_core.h"
#include "common/messages.h"
#include "platform/event.h"

namespace kova {

// What the worker takes in one step.
struct HandOff {
    uint32_t activeStart = 0;  // the start under way (its count); 0: none
    bool taken = false;        // a finished utterance was swapped into the worker's
};

class SpeechSegmenter : public FrameSink {
public:
    // ring: the capture ring (kRingBytes), which outlives the segmenter;
    // utterances are copied out of it when they end.
    SpeechSegmenter(std::unique_ptr<VadScorer> scorer, const Messages& out, const SegmentationSettings& settings,
                    const uint8_t* ring);

    void Step(const float* frame, float energy, int32_t k) override;
    void DeviceInterrupted() override;
    void ListeningStopped() override;
    float LastScore() const override;

    // Any thread (push-to-talk): the utterance under way, if any, ends at the
    // next step, or when listening stops before it, and is sent. Returns
    // whether one was under way.
    bool RequestEnd();

    // Worker: the start under way and the waiting utterance, if any, which
    // is swapped into into (no copy, no allocation).
    HandOff Take(FinishedUtterance& into);
    // Why the utterance of a start was not handed over (too short, a tone,
    // the device lost, listening stopped, replaced, ...), with a short
    // phrase saying it; false when no drop of that start is known. The
    // last few drops are kept.
    bool DropOf(uint32_t start, DropReason& reason, std::string& detail) const;
    // The starts after `after` whose utterances ended and were replaced
    // before the worker took them, oldest first, at most max of them: the
    // worker tells the host of each, even of one whose start it never saw.
    int ReplacedAfter(uint32_t after, uint32_t* starts, int max) const;

    // Capture thread only (or after it stopped).
    SegmenterView LastStep() const;
    // Set after every published event; set once before the first step.
    void SetWake(platform::Event* event) { wake = event; }

private:
    void Publish(const StepEvents& events);
    void Publish(const SegmentEvent& e);
    void Keep(const SegmentEvent& e);
    void NoteDrop(uint32_t start, DropReason reason, const char* detail);
    void Say(const char* format, ...) const;

    SegmenterCore core;
    const Messages& out;
    const uint8_t* ring;
    platform::Event* wake = nullptr;

    void EndIfRequested();

    mutable std::mutex mutex;  // the core, and what is published below
    // The start whose end the host asked for; 0: none.
    uint32_t endRequested = 0;
    FinishedUtterance waiting;
    bool hasWaiting = false;
    uint32_t startCount = 0;
    uint32_t activeStart = 0;
    // The buffers stepped so far and the last one's ring position, and the
    // runs of listening that ended: where a finished utterance lies.
    int64_t stepped = 0;
    int32_t stepPosition = 0;
    uint32_t run = 0;
    struct Drop {
        uint32_t start = 0;
        DropReason reason = DropReason::None;
        char detail[160] = {};
    };
    static constexpr int kKeptDrops = 8;
    Drop drops[kKeptDrops];
    int nextDrop = 0;
    mutable char messageText[500] = {};
};

}  // namespace kova
