#include "engine/kova_dll.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "asr/tls.h"
#include "common/boundary.h"
#include "command/vocabulary.h"
#include "common/private_files.h"
#include "engine/config_writer.h"
#include "engine/documents.h"
#include "engine/host_callbacks.h"

namespace kova {
namespace {

// The model named by "vad_mdl_fn"; whatever the runtime says of it (no
// such file, not a model with the expected inputs) names the key and the
// path, so a person knows which line of the configuration to fix.
std::unique_ptr<OnnxVadModel> LoadModel(const std::string& configPath, const std::string& path) {
    try {
        return std::make_unique<OnnxVadModel>(path);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw ConfigValueError(configPath + ": \"vad_mdl_fn\" " + path + ": " + e.what());
    }
}

// The probe sends a real request carrying the first 5 samples of the last
// utterance (zeros before any).
constexpr int32_t kServerProbeBytes = 10;

// How long a stop lets the utterance being transcribed finish before its
// exchange is cancelled: staff press "stop listening" exactly when the
// network is down, and the host's thread must not wait for it.
constexpr uint32_t kStopGraceMs = 1000;

}  // namespace

KovaDll::KovaDll(SecondsClock clock, BuildErrors errors, std::string folder)
    : KovaDll(DeviceSource::Configured(), std::move(clock), errors, SteadyMilliseconds, StandardConsole(), {},
              std::move(folder)) {}

KovaDll::KovaDll(DeviceSource device, SecondsClock clock, BuildErrors errors, MillisecondClock idleClock,
                 Console& console, CaptureTiming captureTiming, std::string folderName)
    : folder(std::move(folderName)),
      hostConsole(console),
      messages(std::move(clock), folder.Log(), hostConsole),
      idleClock(std::move(idleClock)) {
    const std::string configPath = folder.Config();
    try {
        // Every reader notes the keys it looks up; what none of them read,
        // and what they read but no longer use, is said once all have run.
        ConfigKeys known;
        const int checked = LoadConfig(messages, configPath, config, *this, configFileRead, known, buildProblem);
        // The host's own keys first: the console and the microphone are
        // chosen before anything else is said or opened.
        if (config.is_object()) {
            hostSettings = ReadHostSettings(config, ConfigSource(configPath, &known));
            hostConsole.SetQuiet(!hostSettings.consoleOutput);
            writer.SetSaveFiles(hostSettings.saveUtteranceWav);
        }
        CreateCapture(device, captureTiming);
        // The server probe works even on an engine that cannot listen.
        // A file that is not an object was reported by the check; the probe
        // then has no server.
        asrSettings = ReadAsrSettings(config.is_object() ? config : Json(), ConfigSource(configPath, &known));
        if (!asrSettings.loadError.empty()) throw ConfigValueError(asrSettings.loadError);
        if (asrSettings.caFile.Error().empty() && !asrSettings.caFile.Get().empty()) {
            asrSettings.caFile = folder.Resolve(asrSettings.caFile.Get());
        }
        try {
            CheckTlsSettings(asrSettings);
        } catch (const std::exception& e) {
            const std::string what = e.what();
            // The keys' own errors name the file already.
            throw ConfigValueError(what.rfind(configPath, 0) == 0 ? what : configPath + ": " + what);
        }
        if (checked != 0) return;
        Build(known);
        for (const std::string& line : RetiredKeyLines(known, configPath)) messages.Say(Stream::Out, line);
        for (const std::string& line : UnknownKeyLines(config, known, configPath)) messages.Say(Stream::Out, line);
    } catch (const std::exception& e) {
        if (errors == BuildErrors::Throw) throw;
        if (!capture) CreateCapture(device, captureTiming);
        ReportBuildFailure(e.what());
    }
}

void KovaDll::CreateCapture(DeviceSource& device, const CaptureTiming& timing) {
    // Unset is the environment's choice, asked for here by name: a test
    // build of the library wraps that one function at link time.
    std::unique_ptr<platform::PcmSource> chosen =
        !device.configured ? std::move(device.device)
        : hostSettings.device.kind == platform::DeviceChoice::Kind::Unset
            ? platform::OpenConfiguredDevice(hostConsole)
            : platform::OpenChosenDevice(hostSettings.device, folder.Root(), hostConsole);
    capture = std::make_unique<AudioCapture>(std::move(chosen), messages, timing);
}

void KovaDll::Build(ConfigKeys& known) {
    settings = ReadSettings(messages, folder, config, vocabulary, known);
    preparedVocabulary = PrepareVocabulary(vocabulary, asrSettings.language);
    workerQuit = false;
    segmenter = std::make_unique<SpeechSegmenter>(LoadModel(folder.Config(), settings.modelPath), messages, settings.segmentation,
                                                  capture->Ring());
    segmenter->SetWake(&workEvent);
    capture->SetSink(segmenter.get());
    capture->SetLevelListener([](float levelDbfs, float score) {
        if (KovaLevelCallback f = levelCallback.load()) f(levelDbfs, score);
    });
    workerThread = std::make_unique<platform::Thread>([this] { RecognitionWorker(); }, messages.Output());
    // Only a fully built engine may start: the capture thread feeds the
    // segmenter, and the worker must be there to drain it.
    configured = true;
    MakeLogFolders();
}

void KovaDll::ReportBuildFailure(const char* what) {
    // Whatever was built goes again, so what is left is exactly an engine
    // whose configuration check failed. Neither thread has run past its
    // first wait (nothing started them), so this races with nothing.
    configured = false;
    buildProblem = what;
    if (workerThread) {
        workerQuit = true;
        workerEvent.Set();
        workEvent.Set();
        workerThread->Join();
        workerThread.reset();
    }
    capture->SetSink(nullptr);
    capture->SetLevelListener(nullptr);
    segmenter.reset();
    settings = EngineSettings{};
    char line[kLogLineBytes];
    std::snprintf(line, sizeof line, "KOVA: ** cannot build the engine: %s", what);
    messages.Record(Stream::Out, line);
}

KovaDll::~KovaDll() {
    // A destructor that throws ends the process: whatever the teardown
    // meets is said and the rest of it still runs.
    // The capture thread first (it steps the segmenter), then the worker,
    // whose exchange in flight (and any it would begin) ends at once: the
    // host is closing, and nothing of an exchange may outlive the engine.
    asr.CancelExchanges();
    Contain(messages.Output(), Stream::Out, "KOVA: ** delete: ", [this] { capture->Shutdown(); });
    if (workerThread) {
        workerQuit = true;
        workerEvent.Set();
        workEvent.Set();
        Contain(messages.Output(), Stream::Out, "KOVA: ** delete: ", [this] { workerThread->Join(); });
    }
}

#if defined(KOVA_MINGW_INTERFACE)
KovaCliInt* KovaDll::deleteEngine(unsigned int flags) {
    // Computed before the engine goes: reaching a virtual base reads the
    // object. Bit 1 (an array deletion) cannot come for an abstract
    // interface and is ignored.
    KovaCliInt* const self = this;
    if (flags & 1u) {
        delete this;
    } else {
        this->~KovaDll();
    }
    return self;
}
#endif

void KovaDll::MakeLogFolders() {
    std::vector<std::string> folders{folder.Log()};
    // No utterance folder where no utterance is kept.
    if (hostSettings.saveUtteranceWav) folders.push_back(folder.Wav());
    for (const std::string& path : folders) {
        std::error_code error;
        if (std::filesystem::exists(path, error)) continue;
        messages.Say(Stream::Err, "KOVA: Creating directory - " + path + " ");
        CreatePrivateDirectories(path, error);
        if (error) messages.Say(Stream::Err, "KOVA: ** cannot create directory " + path + ": " + error.message());
    }
}

// The slots: each body runs contained, so a failure inside (memory, a
// thread, a device) is one line and the slot's failure result.
int KovaDll::start() {
    return ContainOr(0, messages.Output(), Stream::Out, "KOVA: ** start: ", [this] { return Start(); });
}
int KovaDll::stop() {
    return ContainOr(0, messages.Output(), Stream::Out, "KOVA: ** stop: ", [this] { return Stop(); });
}
int KovaDll::setLang(const char* lang) {
    return ContainOr(-1, messages.Output(), Stream::Out, "KOVA: ** setLang: ", [this, lang] { return SetLanguage(lang); });
}
void KovaDll::setPatientId(const char* id) {
    Contain(messages.Output(), Stream::Out, "KOVA: ** setPatientId: ", [this, id] {
        std::lock_guard<std::mutex> lock(settingsMutex);
        patientId = id ? id : "";
    });
}
const char* KovaDll::getPatientId() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return patientId.c_str();
}
int KovaDll::checkServer() {
    std::string why;
    return ProbeServer(why);
}

int KovaDll::ProbeServer(std::string& why) {
    // The probe's failures are exchange failures, said as the worker says
    // them.
    return ContainOr(1, messages.Output(), Stream::Log, "exception: ", [this, &why] {
        TranscribeReport report;
        if (asr.Transcribe(TakeContext().asr, kServerProbeBytes, nullptr, &report) >= 0) return 0;
        why = report.detail;
        return 1;
    });
}

int KovaDll::EndUtterance(std::string& whyNot) {
    if (!configured || !workerEvent.IsSet()) {
        whyNot = "endUtterance_e: the engine is not listening";
        return 0;
    }
    if (!segmenter->RequestEnd()) {
        whyNot = "endUtterance_e: no utterance is under way (no speech-start since the last end)";
        return 0;
    }
    return 1;
}

int KovaDll::DeviceStatusNow() const { return capture ? static_cast<int>(capture->Status()) : KOVA_DEVICE_STOPPED; }

bool KovaDll::OnEngineThread() const {
    return (workerThread && workerThread->IsCurrent()) || (capture && capture->IsCaptureThread());
}

KovaDll::UtteranceContext KovaDll::TakeContext() const {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return UtteranceContext{asrSettings, patientId, preparedVocabulary};
}

int KovaDll::Start() {
    if (!configured) {
        messages.Say(Stream::Out, "KOVA: ** Not configured: the engine cannot listen; check " + folder.Config() +
                                      " and create the engine again");
        return 0;
    }
    if (workerEvent.IsSet()) {
        messages.Say(Stream::Out, "KOVA: Still Running");
        return 0;
    }
    workerPaused = false;
    if (!capture->Start()) return 0;
    workerIdle.Reset();
    workerEvent.Set();
    return 1;
}

// Capture first: once it has acknowledged, the segmenter has ended any
// utterance under way and nothing new can reach the worker, which then
// tells the host, finishes what it holds and goes idle.
int KovaDll::Stop() {
    capture->RequestStop();
    if (OnEngineThread()) {
        // A callback runs on the worker, a level listener on the capture
        // thread: waiting here would wait for itself.
        workerPaused = true;
        workEvent.Set();
        messages.Say(Stream::Out, "KOVA: ** stop_e called from a callback: listening stops when the callback returns");
        return kStopFromCallback;
    }
    capture->AwaitStopped();
    workerPaused = true;
    workEvent.Set();
    // The utterance being transcribed gets its grace; then its exchange,
    // and that of an utterance still waiting, are cancelled and the
    // worker goes idle at once (each gets the STOPPED outcome).
    if (workerIdle.Wait(kStopGraceMs) != platform::kWaitSignaled) {
        asr.CancelExchanges();
        workerIdle.Wait(platform::kInfinite);
        asr.AllowExchanges();
    }
    return workerEvent.Wait(0);
}

int KovaDll::SetLanguage(const char* lang) {
    if (lang == nullptr) {
        messages.Say(Stream::Out, "KOVA: ** setLang: no language given");
        return -1;
    }
    const std::size_t length = std::strlen(lang);
    if (length >= sizeof langBuffer) {
        messages.Say(Stream::Out, "KOVA: ** setLang: language of " + std::to_string(length) +
                                      " bytes refused; at most " + std::to_string(sizeof langBuffer - 1) + " fit");
        return -1;
    }
    // Prepared before any lock is taken: a large vocabulary takes a pass,
    // and the worker and the getters wait on settingsMutex. The vocabulary
    // document is only read after construction.
    std::shared_ptr<const PreparedVocabulary> prepared =
        PrepareVocabulary(vocabulary, Setting<std::string>(std::string(lang)));
    // One change at a time, the file's rewrite included, under a lock of
    // its own: the worker and the getters take only settingsMutex, which
    // is never held during file I/O (a stalled disk stalls no getter).
    std::lock_guard<std::mutex> writing(configWriteMutex);
    try {
        // The configuration file is written as UTF-8 JSON; a language that
        // is not valid UTF-8 could not be written back, so refuse it whole.
        (void)Json(lang).dump();
        // A rewrite that failed changes nothing: the language reverts at
        // the next start otherwise, and the host was told it changed.
        if (!SetConfigLanguage(messages, folder.Config(), config, lang, configFileRead)) return -1;
    } catch (const std::exception& e) {
        messages.Say(Stream::Out, std::string("KOVA: ** setLang: language refused: ") + e.what());
        return -1;
    }
    {
        // The worker takes its language under this lock, so an utterance
        // is recognised in one language, whichever it is.
        std::lock_guard<std::mutex> lock(settingsMutex);
        asrSettings.language = std::string(lang);
        preparedVocabulary = std::move(prepared);
    }
    std::memcpy(langBuffer, lang, length + 1);
    // Accepted all the same (a vocabulary may be fixed while listening), but
    // said as the configuration's own language would be.
    const std::string problem = LanguageSectionProblem(vocabulary, lang);
    if (!problem.empty()) {
        const Json& file = MemberOrNull(config, "asr_config_fn");
        messages.Say(Stream::Out, "** Error: " +
                                      (file.is_string() ? file.get<std::string>() : std::string("the vocabulary")) +
                                      ": " + problem);
    }
    return static_cast<int>(length);
}

}  // namespace kova
