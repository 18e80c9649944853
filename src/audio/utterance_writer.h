#pragma once
// Copies a finished utterance out of the capture ring into a WAV file
// (log/wav/recorded_000.wav to recorded_029.wav, cycling) and into the
// engine's utterance buffer for the transcription request.
//
// Owned by the capture side; called on the recognition worker's thread
// while the capture thread goes on recording. It reads only ring buffers
// already analysed, which the device reaches again no sooner than 19 s on.
#include <cstdint>
#include <string>

#include "common/utterance_buffer.h"

namespace kova {

inline constexpr int32_t kWavFileCount = 30;

// The utterance folder, relative to the current directory, written with the
// platform's own separator.
#ifdef _WIN32
inline constexpr const char* kWavFolder = "log\\wav";
#else
inline constexpr const char* kWavFolder = "log/wav";
#endif

class UtteranceWriter {
public:
    // ring: the capture ring (kRingBytes); utterance: where each utterance
    // goes for recognition. Both outlive the writer.
    UtteranceWriter(const uint8_t* ring, UtteranceBuffer& utterance, std::string folder = kWavFolder);

    // The buffers from ten before startX up to, not including, endX. Returns
    // their size in bytes. A file that cannot be created is reported on
    // standard error and skipped; the utterance still reaches the utterance
    // buffer, so it is transcribed all the same.
    uint32_t SaveUtterance(int32_t startX, int32_t endX);

    const char* WavFileName() const { return wavFileName; }
    int32_t RecordedCounter() const { return recordedCounter; }

private:
    const uint8_t* ring;
    UtteranceBuffer& utterance;
    std::string folder;
    int32_t recordedCounter = 0;
    bool failing = false;  // a failure was reported
    char wavFileName[100] = {};
};

}  // namespace kova
