#pragma once
// What the capture thread hands every finished buffer to: the speech
// segmenter in the engine, a counting stand-in in tests.
#include <cstdint>

namespace kova {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // frame: 800 samples / 32768; energy: max(0, ln(mean square));
    // k: the buffer's ring position. Called on the capture thread only.
    virtual void Step(const float* frame, float energy, int32_t k) = 0;
    // The device went away: nothing heard before may be joined to what
    // comes after it comes back (ring positions start again at 0). Called
    // on the capture thread only.
    virtual void DeviceInterrupted() {}
    // Listening stopped and the device is closed: the same holds for what
    // the next start records. Called on the capture thread, before the stop
    // is acknowledged.
    virtual void ListeningStopped() {}
    // The voice-activity score of the last step (0 while warming up), for
    // the host's level meter. Capture thread.
    virtual float LastScore() const { return 0.0f; }
};

}  // namespace kova
