// One finished utterance to one published result: save it, have it
// transcribed, parse the text into a command string, publish both to the
// host and write the result line. Runs on the recognition worker.
#include <sstream>
#include <string>

#include "engine/host_callbacks.h"
#include "command/command_parser.h"
#include "command/text_ops.h"
#include "engine/kova_dll.h"
#include "engine/publication.h"

namespace kova {
namespace {

double SecondsSince(int64_t startMs) { return static_cast<double>(platform::ElapsedMs() - startMs) / 1000.0; }

// As a stream prints a double by default (six significant digits).
std::string Seconds(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

}  // namespace

void KovaDll::ProcessUtterance(const FinishedUtterance& utterance) {
    // The language, patient and server this utterance goes with, whatever
    // the host sets while it is processed.
    const UtteranceContext context = TakeContext();
    const uint32_t size = writer.SaveUtterance(utterance.pcm.data(), utterance.size);
    const int64_t start = platform::ElapsedMs();
    // This exchange's own text: a host's probe may replace the client's
    // last text at any moment.
    std::string recognised;
    if (asr.Transcribe(context.asr, static_cast<int32_t>(size), &recognised) < 0) {
        messages.Say(Stream::Out, "KOVA: ** Error - run server asr ");
        return;
    }
    messages.Say(Stream::Out, "KOVA: run asr - " + Seconds(SecondsSince(start)) + " seconds");

    // An engine without a vocabulary file raises its setting's error here,
    // once per utterance.
    const ParserKind parser = settings.parser.Get();
    if (ParseWith(parser, ParseContext{vocabulary, context.asr.language, messages}, parsedCommand, recognised) < 0) {
        messages.Say(Stream::Out, "KOVA: ** Error - run cmd parse ");
        return;
    }
    messages.Say(Stream::Out, "KOVA: parse cmd - " + Seconds(SecondsSince(start)) + " seconds");

    // Published whether or not a result callback is registered: a host may
    // poll the getters instead.
    const std::string text = EraseAllCopy(recognised, "%");
    CopyToBuffer(hypBuffer, sizeof hypBuffer, text);
    CopyToBuffer(cmdBuffer, sizeof cmdBuffer, FitCommand(parsedCommand, sizeof cmdBuffer - 1));
    if (KovaCallback callback = eventCallback.load()) callback();
    waitCounterMs = 0;
    const std::string line = "KOVA: <pateint id> " + context.patientId + " <text> " + text + " <cmd> " + parsedCommand;
    CopyToBuffer(logLineBuffer, sizeof logLineBuffer, line);
    messages.Log().WriteLine(logLineBuffer);
}

}  // namespace kova
