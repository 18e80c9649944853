#pragma once
// Saves a finished utterance as a WAV file (log/wav/recorded_000.wav to
// recorded_029.wav, cycling) and puts its audio into the engine's utterance
// buffer for the transcription request.
//
// Owned by the engine; called on the recognition worker's thread with the
// worker's own copy of the utterance. Its lines go through the engine's
// messages.
#include <cstdint>
#include <string>

#include "common/messages.h"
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
    // utterance: where each utterance goes for recognition; outlives the
    // writer.
    UtteranceWriter(UtteranceBuffer& utterance, const Messages& out, std::string folder = kWavFolder);

    // The first size bytes of pcm (at most the utterance buffer's capacity)
    // to the next file and to the utterance buffer. Returns size. A file
    // that cannot be created or written whole (a full disk) is reported
    // with the system's reason and not kept; the utterance still reaches
    // the utterance buffer, so it is transcribed all the same.
    uint32_t SaveUtterance(const uint8_t* pcm, uint32_t size);

    // false: no file is written (patient audio is then kept at rest
    // nowhere); the utterance still reaches the utterance buffer. Set before
    // the first utterance.
    void SetSaveFiles(bool save) { saveFiles = save; }

    const char* WavFileName() const { return wavFileName.c_str(); }
    int32_t RecordedCounter() const { return recordedCounter; }

private:
    void WriteFile(const uint8_t* pcm, uint32_t size);

    UtteranceBuffer& utterance;
    const Messages& out;
    std::string folder;
    int32_t recordedCounter = 0;
    bool saveFiles = true;
    bool failing = false;  // a failure was reported
    // Made per utterance: under a host's folder a name has no useful bound.
    std::string wavFileName;
};

}  // namespace kova
