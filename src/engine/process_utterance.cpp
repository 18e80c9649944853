// One finished utterance to one published result: save it, have it
// transcribed, parse the text into a command string, say what became of it,
// publish both to the host and write the result and timing lines. Runs on
// the recognition worker.
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

#include "asr/reply.h"
#include "audio/utterance_join.h"
#include "command/command_parser.h"
#include "command/text_ops.h"
#include "engine/host_callbacks.h"
#include "engine/kova_dll.h"
#include "engine/publication.h"

namespace kova {
namespace {

// A reply's text fits the published buffer whole, so what a host reads is
// what was parsed.
static_assert(kMaxRecognisedTextBytes == kPublishedBytes - 1, "the reply's bound is the published text's");

double SecondsSince(int64_t startMs) { return static_cast<double>(platform::ElapsedMs() - startMs) / 1000.0; }

// As a stream prints a double by default (six significant digits).
std::string Seconds(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

int OutcomeOf(ExchangeFailureKind kind) {
    switch (kind) {
        case ExchangeFailureKind::Unreachable: return KOVA_OUTCOME_SERVER_UNREACHABLE;
        case ExchangeFailureKind::TimedOut: return KOVA_OUTCOME_SERVER_TIMED_OUT;
        case ExchangeFailureKind::Cancelled: return KOVA_OUTCOME_STOPPED;
        case ExchangeFailureKind::ServerError: break;
    }
    return KOVA_OUTCOME_SERVER_ERROR;
}

// The stages of one utterance, each from the one before, in milliseconds:
// "-" for a stage it did not reach. One line a clinic can grep:
// KOVA: timing: utterance=2.30s sent=12ms reply=340ms parsed=1ms published=0ms total=353ms
class StageTimes {
public:
    explicit StageTimes(int64_t endedMs) : last(endedMs), ended(endedMs) {}
    void Stage(const char* name, int64_t atMs) {
        char part[48];
        if (atMs > 0 && last > 0) {
            std::snprintf(part, sizeof part, " %s=%" PRId64 "ms", name, atMs - last);
            last = atMs;
        } else {
            std::snprintf(part, sizeof part, " %s=-", name);
            last = 0;
        }
        text += part;
    }
    std::string Line(uint32_t bytes, int64_t nowMs) const {
        char head[64], tail[48];
        std::snprintf(head, sizeof head, "KOVA: timing: utterance=%.2fs",
                      static_cast<double>(bytes) / static_cast<double>(kBytesPerSecond));
        std::snprintf(tail, sizeof tail, " total=%" PRId64 "ms", nowMs - ended);
        return head + text + tail;
    }

private:
    int64_t last;
    const int64_t ended;
    std::string text;
};

}  // namespace

// The audio an utterance's request carries: its own, or joined to the one
// before when that one's text held no command and this one followed it
// closely (the rest of a phrase said with a pause inside it).
const FinishedUtterance& KovaDll::AudioToSend(const FinishedUtterance& utterance) {
    const bool kept = withoutCommandKept;
    withoutCommandKept = false;
    if (!kept) return utterance;
    const std::optional<int64_t> overlap =
        JoinOverlap(SpanOf(withoutCommand), SpanOf(utterance), settings.joinWindowBuffers);
    if (!overlap) return utterance;
    JoinAudio(withoutCommand, utterance, *overlap, joined);
    messages.Say(Stream::Out, "KOVA: utterance startX=" + std::to_string(utterance.startX) +
                                  " sent with the one before (startX=" + std::to_string(withoutCommand.startX) +
                                  "), whose text held no command");
    return joined;
}

void KovaDll::ProcessUtterance(const FinishedUtterance& utterance) {
    // The language, patient and server this utterance goes with, whatever
    // the host sets while it is processed.
    const UtteranceContext context = TakeContext();
    const FinishedUtterance& sent = AudioToSend(utterance);
    const uint32_t size = writer.SaveUtterance(sent.pcm.data(), sent.size);
    StageTimes times(utterance.endedMs);
    // Written last, whatever the way out: every processed utterance gets
    // its timing line.
    struct TimingLine {
        KovaDll& engine;
        StageTimes& times;
        uint32_t size;
        ~TimingLine() { engine.messages.Record(Stream::Out, times.Line(size, platform::ElapsedMs())); }
    } timingLine{*this, times, size};

    const int64_t start = platform::ElapsedMs();
    // This exchange's own text: a host's probe may replace the client's
    // last text at any moment.
    std::string recognised;
    TranscribeReport report;
    const int transcribed = asr.Transcribe(context.asr, static_cast<int32_t>(size), &recognised, &report);
    times.Stage("sent", report.sentMs);
    times.Stage("reply", report.replyMs);
    if (transcribed < 0) {
        // A stop that did not wait for the server is no server fault.
        if (report.failure != ExchangeFailureKind::Cancelled) messages.Say(Stream::Out, "KOVA: ** Error - run server asr ");
        times.Stage("parsed", 0);
        times.Stage("published", 0);
        ReportOutcome(OutcomeOf(report.failure), report.detail);
        return;
    }
    messages.Say(Stream::Out, "KOVA: run asr - " + Seconds(SecondsSince(start)) + " seconds");

    // An engine without a vocabulary file raises its setting's error here,
    // once per utterance.
    const ParserKind parser = settings.parser.Get();
    if (ParseWith(parser, ParseContext{context.vocabulary, messages}, parsedCommand, recognised) < 0) {
        messages.Say(Stream::Out, "KOVA: ** Error - run cmd parse ");
        times.Stage("parsed", 0);
        times.Stage("published", 0);
        ReportOutcome(KOVA_OUTCOME_ENGINE_ERROR, "the command parser failed on \"" + recognised + "\"");
        return;
    }
    messages.Say(Stream::Out, "KOVA: parse cmd - " + Seconds(SecondsSince(start)) + " seconds");
    times.Stage("parsed", platform::ElapsedMs());

    // Published whether or not a result callback is registered: a host may
    // poll the getters instead. The outcome comes first, then the result.
    const std::string text = EraseAllCopy(recognised, "%");
    CopyToBuffer(hypBuffer, sizeof hypBuffer, text);
    CopyToBuffer(cmdBuffer, sizeof cmdBuffer, FitCommand(parsedCommand, sizeof cmdBuffer - 1));
    published.fetch_add(1, std::memory_order_release);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        ReportOutcome(KOVA_OUTCOME_NO_SPEECH, "the server heard no words");
    } else if (parsedCommand == "null") {
        ReportOutcome(KOVA_OUTCOME_UNDERSTOOD_NOTHING, "no command in \"" + text + "\"");
        // Kept for the next utterance (a copy: the worker's own buffers
        // are swapped at every take).
        if (settings.joinWindowBuffers > 0) {
            withoutCommand = sent;
            withoutCommandKept = true;
        }
    } else {
        ReportOutcome(KOVA_OUTCOME_RECOGNISED, parsedCommand);
    }
    if (KovaCallback callback = eventCallback.load()) callback();
    waitCounterMs = 0;
    times.Stage("published", platform::ElapsedMs());
    const std::string line = "KOVA: <pateint id> " + context.patientId + " <text> " + text + " <cmd> " + parsedCommand;
    CopyToBuffer(logLineBuffer, sizeof logLineBuffer, line);
    messages.Log().WriteLine(logLineBuffer);
}

}  // namespace kova
