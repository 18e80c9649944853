#pragma once
// The engine's client of the speech-recognition server.
//
// Each transcribe is one blocking HTTP/1.1 exchange on a connection of its
// own: POST /transcribe with the utterance as Base64 PCM in JSON, one JSON
// reply whose "text" becomes lastText. With "asr_server_tls" the same bytes
// travel inside TLS after the server's certificate and name were verified;
// a refused handshake fails the exchange, never falls back to plain HTTP.
// Owned by the engine; called by the
// recognition worker for every utterance and by the host's server probe on
// the host's thread. Exchanges run side by side, each on its own
// connection: a host probing the server, however often, never holds an
// utterance back. Only lastText is shared, under a lock, and the worker
// takes its own exchange's text, never whatever lastText holds by then.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "asr/asr_settings.h"
#include "asr/exchange_failure.h"
#include "common/json.h"
#include "common/messages.h"
#include "common/utterance_buffer.h"

namespace kova {

class FailCount;

// How one transcription went, for the engine's outcome and timing lines.
struct TranscribeReport {
    bool failed = false;
    ExchangeFailureKind failure = ExchangeFailureKind::ServerError;  // when failed
    std::string detail;  // when failed: the line said, without "exception: "
    // Steady milliseconds when the request had gone out and the reply was
    // in; 0 when the exchange did not get that far.
    int64_t sentMs = 0;
    int64_t replyMs = 0;
};

class AsrClient {
public:
    // utterance: the audio to send; vocabulary: where each language's
    // "UserCtx" (the request's prompt) is; messages: where its lines go.
    // All belong to the engine and outlive the client.
    AsrClient(const UtteranceBuffer& utterance, const Json& vocabulary, const Messages& messages);

    // Sends the first length bytes of the utterance to the server that
    // settings name. 0: the reply's "text" is in lastText and, when text is
    // given, in *text; -1: failed, with one "exception: " (or "error: ")
    // line on the error log and lastText unchanged (except after a failed
    // shutdown). Never throws.
    int Transcribe(const AsrSettings& settings, int32_t length, std::string* text = nullptr,
                   TranscribeReport* report = nullptr);

    // The body Transcribe would send now. Throws a setting's kept error, or
    // what the JSON library raises for documents it cannot serialise.
    std::string BuildRequestBody(const AsrSettings& settings, int32_t length) const;

    // The text of the last successful transcription ("" before any).
    std::string LastText() const;

    // Ends every exchange in flight within a few milliseconds, and every
    // one begun until AllowExchanges, with an ExchangeFailureKind::Cancelled
    // failure: a stop or the engine's end never waits for the network.
    // Any thread.
    void CancelExchanges() { cancelled = true; }
    void AllowExchanges() { cancelled = false; }

    // Tests: every exchange from now on counts its operations on faults
    // and fails the one it names (nullptr: none). Set while no exchange
    // runs; the count must outlive the exchanges.
    void SetFaults(FailCount* count) { faults = count; }

private:
    int Exchange(const AsrSettings& settings, const std::string& body, std::string& text, TranscribeReport& report);

    const UtteranceBuffer& utterance;
    const Json& vocabulary;
    const Messages& messages;
    mutable std::mutex mutex;  // guards lastText, never held during an exchange
    std::string lastText;
    std::atomic<bool> cancelled{false};
    FailCount* faults = nullptr;
};

}  // namespace kova
