#pragma once
// The engine behind the KovaCliInt interface.
//
// Owned by the host, which creates it through KovaCliNew and deletes it
// through its KovaCliInt pointer. It owns the capture side (device, capture
// thread), the speech segmenter with its model, the transcription client
// and the recognition worker, which the segmenter wakes, calls the host's
// callbacks and turns every utterance into a published result. The
// published buffers are fixed arrays inside the object: the getters hand
// out their addresses, which stay valid for the engine's life.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "asr/asr_client.h"
#include "audio/audio_capture.h"
#include "audio/finished_utterance.h"
#include "audio/onnx_vad_model.h"
#include "audio/speech_segmenter.h"
#include "audio/utterance_writer.h"
#include "command/vocabulary.h"
#include "engine/config_loader.h"
#include "engine/documents.h"
#include "engine/host_console.h"
#include "common/messages.h"
#include "common/json.h"
#include "common/steady_clock.h"
#include "common/utterance_buffer.h"
#include "engine/limits.h"
#include "kova/kova_api.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/pcm_source.h"

namespace kova {

// What stop_e returns when called from a callback, where it cannot wait.
inline constexpr int kStopFromCallback = -1;

// Where an engine's recording device comes from: one given (tests script
// devices this way; nullptr is no device), or the one the configuration's
// "audio_device" chooses (else the environment's choice).
struct DeviceSource {
    template <typename T>
    DeviceSource(std::unique_ptr<T> device) : device(std::move(device)) {}  // NOLINT: a device converts
    DeviceSource(std::nullptr_t) {}                                          // NOLINT
    static DeviceSource Configured() {
        DeviceSource s(nullptr);
        s.configured = true;
        return s;
    }
    std::unique_ptr<platform::PcmSource> device;
    bool configured = false;
};

class KovaDll final : public virtual KovaCliInt {
public:
    // What construction does with an error raised while building: a
    // configuration value of the wrong type (ConfigValueError) or a model
    // that cannot be loaded (Ort::Exception).
    enum class BuildErrors {
        Throw,   // let it through to the caller (Linux hosts catch it)
        Report,  // print it and leave an engine that refuses to start
    };

    // A configuration that fails its check always yields an engine that is
    // not configured and refuses to start.
    // The configuration, the log and the relative paths of the
    // configuration lie in folder ("" for the current directory).
    explicit KovaDll(SecondsClock clock = SystemSeconds, BuildErrors errors = BuildErrors::Throw,
                     std::string folder = "");
    // With a recording device of the caller's instead of the one the
    // configuration chooses, the clock the idle time is measured on and
    // the console every line goes to (tests script devices and time and
    // record what was said this way), and the device waits of capture.
    KovaDll(DeviceSource device, SecondsClock clock, BuildErrors errors,
            MillisecondClock idleClock = SteadyMilliseconds, Console& console = StandardConsole(),
            CaptureTiming captureTiming = {}, std::string folder = "");
    ~KovaDll();

#if defined(KOVA_MINGW_INTERFACE)
    // Slot 0 as a host built with Visual C++ calls it for "delete p": the
    // teardown, then the engine's memory freed when bit 0 of flags is set.
    KovaCliInt* deleteEngine(unsigned int flags) override;
#endif
    // Every deletion frees with the allocator that made the engine, whoever
    // asks for it; the interface's own operator delete is closed to mingw
    // hosts.
    static void operator delete(void* engine) { ::operator delete(engine); }

    int start() override;
    int stop() override;
    // The load orders a host's reading of the buffers after the worker's
    // writing of the result it polls for.
    const char* getHyp() override {
        (void)published.load(std::memory_order_acquire);
        return hypBuffer;
    }
    const char* getCmd() override {
        (void)published.load(std::memory_order_acquire);
        return cmdBuffer;
    }
    int setLang(const char* lang) override;
    const char* getLang() override { return langBuffer; }
    void setPatientId(const char* id) override;
    const char* getPatientId() override;
    const char* readPatientId() override { return getPatientId(); }
    int checkServer() override;

    // The last outcome and its phrase (getOutcome_e, getOutcomeDetail_e).
    int Outcome() const { return lastOutcome.load(); }
    const char* OutcomeDetail() const {
        (void)lastOutcome.load(std::memory_order_acquire);
        return outcomeDetail;
    }

    // Push-to-talk (endUtterance_e): 1 when an utterance was under way and
    // ends now, 0 when none was (why in whyNot).
    int EndUtterance(std::string& whyNot);
    // Whether audio is heard (getDeviceStatus_e): a KOVA_DEVICE_* value.
    int DeviceStatusNow() const;
    // The server probe (checkServer_e): 0 when it answered, else 1 with
    // why.
    int ProbeServer(std::string& why);
    // Whether the caller runs on one of the engine's own threads (a callback
    // or a level listener): deleting from there would wait for itself.
    bool OnEngineThread() const;

    bool IsConfigured() const { return configured; }
    // Why the engine is not configured: the check's line or the build's
    // error ("" when it is).
    const std::string& BuildProblem() const { return buildProblem; }
    const EngineSettings& Settings() const { return settings; }
    int WaitLimitMs() const { return settings.waitLimitMs; }
    const Json& ConfigDocument() const { return config; }
    const Json& VocabularyDocument() const { return vocabulary; }

private:
    int Start();
    int Stop();
    int SetLanguage(const char* lang);
    void Build(ConfigKeys& known);
    void CreateCapture(DeviceSource& device, const CaptureTiming& timing);
    void ReportBuildFailure(const char* what);
    void MakeLogFolders();
    void RecognitionWorker();
    // announced: the start told to the host whose end is not yet told (0:
    // none); handled: the latest start the host has been told all of.
    bool ServeSegmenter(uint32_t& announced, uint32_t& handled);
    // What one utterance is processed with, taken at its start: a host may
    // change the language or the patient at any moment.
    struct UtteranceContext {
        AsrSettings asr;
        std::string patientId;
        std::shared_ptr<const PreparedVocabulary> vocabulary;  // for asr.language
    };
    UtteranceContext TakeContext() const;
    void ProcessUtterance(const FinishedUtterance& utterance);
    const FinishedUtterance& AudioToSend(const FinishedUtterance& utterance);
    // Says what became of the utterance whose speech-end was just told:
    // stored for the getters, then the host's outcome callback.
    void ReportOutcome(int outcome, const std::string& detail);
    void ReportDrop(uint32_t start);

    // The folder every file of this engine lies in.
    const EngineFolder folder;
    // Every line this engine prints goes to the host's log callback and,
    // unless "console_output" is false, to the console it was given.
    HostConsole hostConsole;
    // Every line this engine prints, and its daily log.
    Messages messages;
    // The configuration as read (members in the user's order, rewritten by
    // setLang under configWriteMutex) and the vocabulary; both read on the
    // host's thread during construction, before the engine's threads look
    // at them.
    Json config;
    Json vocabulary;
    // The last utterance, written by the capture side's writer and read by
    // the transcription client.
    UtteranceBuffer utterance{kMaxUtteranceBytes};
    AsrClient asr{utterance, vocabulary, messages};
    UtteranceWriter writer{utterance, messages, folder.Wav()};
    // The worker's own copy of the utterance it processes, swapped with the
    // segmenter's waiting one at each take.
    FinishedUtterance current;
    // The worker's: the last utterance sent whose text held no command
    // (while withoutCommandKept), which the next may be sent with, and the
    // two joined.
    FinishedUtterance withoutCommand;
    bool withoutCommandKept = false;
    FinishedUtterance joined;
    bool configured = false;
    std::string buildProblem;
    HostSettings hostSettings;
    // Whether config holds what this engine read from the file; only then
    // may setLang rewrite it.
    bool configFileRead = false;
    EngineSettings settings;
    // Guards what a host may change while listening (asrSettings, the
    // patient id, the configuration's language); the worker takes a copy
    // of them under it for each utterance.
    mutable std::mutex settingsMutex;
    // Serialises this engine's language changes: the configuration document
    // and the rewrite of its file. Neither the worker nor a getter takes it.
    std::mutex configWriteMutex;
    // What the transcription client is given; the language follows setLang.
    AsrSettings asrSettings;
    // The vocabulary prepared for asrSettings.language: made when the engine
    // is built and again by setLang, never per utterance.
    std::shared_ptr<const PreparedVocabulary> preparedVocabulary;
    std::string patientId;
    std::string parsedCommand;

    char hypBuffer[kPublishedBytes] = {};
    // Raised (release) after every result written to the buffers.
    std::atomic<uint32_t> published{0};
    char cmdBuffer[kPublishedBytes] = {};
    char langBuffer[kLanguageBytes] = {};
    char logLineBuffer[kLogLineBytes] = {};
    std::atomic<int> lastOutcome{KOVA_OUTCOME_NONE};
    char outcomeDetail[kOutcomeDetailBytes] = {};
    bool outcomeReported = false;  // worker: for the utterance being processed

    // Milliseconds the worker waited idle, on idleClock, since the last
    // published result; 64 bits so weeks of listening cannot overflow it.
    int64_t waitCounterMs = 0;
    MillisecondClock idleClock;

    // Declared so that, should construction fail part-way, the capture
    // thread (which steps the segmenter) goes before the segmenter.
    std::unique_ptr<SpeechSegmenter> segmenter;
    std::unique_ptr<AudioCapture> capture;
    platform::Event workerEvent{platform::EventReset::Manual, false};  // set while listening
    // Set while the worker is idle (not listening): what a stop waits for.
    platform::Event workerIdle{platform::EventReset::Manual, true};
    // Wakes the idle worker: set by the segmenter on a start and an end, by
    // a stop and by the engine's end.
    platform::Event workEvent{platform::EventReset::Auto, false};
    std::atomic<bool> workerPaused{false};
    std::atomic<bool> workerQuit{false};
    std::unique_ptr<platform::Thread> workerThread;
};


}  // namespace kova
