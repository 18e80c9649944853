#pragma once
// The engine's client of the speech-recognition server.
//
// Each transcribe is one blocking HTTP/1.1 exchange on a connection of its
// own: POST /transcribe with the utterance as Base64 PCM in JSON, one JSON
// reply whose "text" becomes lastText. Owned by the engine; called by the
// recognition worker for every utterance and by the host's server probe on
// the host's thread. Calls are serialised, so the two never interleave on
// the wire or in lastText.
#include <cstdint>
#include <mutex>
#include <string>

namespace kova {

// Without "asr_timeout_sec" in the configuration, an exchange may take this
// long before it counts as failed.
inline constexpr double kDefaultAsrTimeoutSec = 30.0;

class AsrClient {
public:
    // Sends the first length bytes of UtteranceBuffer to the server named by
    // the configuration. 0: the reply's "text" is in lastText; -1: failed,
    // with one "exception: " (or "error: ") line on the error log and
    // lastText unchanged (except after a failed shutdown). Never throws.
    int transcribe(int32_t length);

    // The body transcribe would send now. Throws what the JSON library
    // raises for documents it cannot serialise.
    std::string buildRequestBody(int32_t length) const;

    // The text of the last successful transcription ("" before any).
    std::string LastText() const;

private:
    int Exchange(const std::string& body);

    mutable std::mutex mutex;  // serialises whole exchanges
    std::string lastText;
};

}  // namespace kova
