// kova-listen: a demo host. Loads libkova-api with dlopen, registers the four
// callbacks, creates the engine in the current folder (which must hold
// cfg/kova_config.json), listens and prints one timestamped line per event.
// Stops on Ctrl-C, after --results N results or after --seconds S.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <thread>

#include "host_options.h"
#include "kova/kova_api.h"

namespace {

using Api = kova::tools::HostApi;

// The callbacks get no context pointer, so the function table and the engine sit at file scope,
// where OnResult can reach them.
Api api;
KovaCliInt* engine = nullptr;
// Raised by OnResult while main's loop polls it; atomic because the two can run on different
// threads.
std::atomic<int> results{0};
// The signal handlers do nothing but set this flag, and main's loop does the actual stopping.
volatile std::sig_atomic_t stopSignal = 0;

void Print(const char* what, const std::string& detail = "") {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // strftime has no milliseconds, so they come from the epoch count: 1700000000123 % 1000 gives
    // 123.
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    // The _r form fills a local struct, so callbacks printing at the same time share no static
    // buffer.
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::printf("[%s.%03d] %s%s\n", stamp, ms, what, detail.c_str());
    // Without the flush, lines would sit in the buffer when stdout is a pipe or a file.
    std::fflush(stdout);
}

void OnSpeechStart() { Print("speech start"); }
void OnSpeechEnd() { Print("speech end"); }
void OnTimeOver() { Print("time-over: no result for a while"); }
// OutcomeName answers UNKNOWN for a number outside its table, so an outcome this program has no
// name for still prints.
void OnOutcome(int outcome, const char* detail) {
    Print("outcome: ", std::string(kova::tools::OutcomeName(outcome)) + " (" + detail + ")");
}
// Needs engine to be set already; main calls start only after create has returned.
void OnResult() {
    Print("result: ", std::string("text=\"") + api.getHyp(engine) + "\" command=" + api.getCmd(engine));
    // Counted after printing, so main cannot see the last wanted result before its line is out.
    ++results;
}

// F is deduced from the table field, which gives the symbol its signature. Nothing checks that
// against the library, so the field types must match the exports.
template <typename F>
bool Resolve(void* lib, const char* name, F& target) {
    target = reinterpret_cast<F>(dlsym(lib, name));
    if (!target) std::fprintf(stderr, "kova-listen: the library has no %s\n", name);
    return target != nullptr;
}

// --library, then $KOVA_LIBRARY, then the installed layout next to this
// program, then the build tree.
std::string FindLibrary(const std::string& given) {
    if (!given.empty()) return given;
    if (const char* env = std::getenv("KOVA_LIBRARY")) return env;
    char self[4096];
    // readlink adds no terminator, hence the byte held back here and the '\0' written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        dir = dir.substr(0, dir.rfind('/'));
        // A program at /opt/kova/bin/kova-listen looks for /opt/kova/bin/../lib/libkova-api.so; if
        // that is not readable, the build tree's path is used.
        const std::string installed = dir + "/../lib/libkova-api.so";
        if (access(installed.c_str(), R_OK) == 0) return installed;
    }
    return KOVA_DEFAULT_LIBRARY;
}

int Usage(int status) {
    std::printf(
        "usage: kova-listen [options]\n"
        "Listens with the engine configured by cfg/kova_config.json in the current folder\n"
        "and prints speech start, speech end, each utterance's outcome and timing, each result\n"
        "and time-over.\n"
        "  --lang CODE       set the recognition language first (setLang_e)\n"
        "  --results N       stop after N results\n"
        "  --seconds S       stop after S seconds\n"
        "  --check-server    probe the recognition server and exit (0: reachable)\n"
        "  --library PATH    the libkova-api.so to load\n"
        "Audio comes from KOVA_AUDIO_DEVICE: alsa:NAME (default: ALSA \"default\"),\n"
        "file:PATH.wav (replayed at KOVA_AUDIO_SPEED times real time), or none.\n"
        "Ctrl-C stops listening.\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    kova::tools::HostOptions options;
    // -1 means go on; 0 or more is an exit status, as after --help. The --check-server switch
    // comes back as options.flag.
    const int exitStatus = kova::tools::ParseHostOptions(argc, argv, "kova-listen", "--check-server", Usage, options);
    if (exitStatus >= 0) return exitStatus;
    const std::string& lang = options.lang;
    const int maxResults = options.maxResults;
    const double maxSeconds = options.maxSeconds;
    const bool checkServer = options.flag;
    if (access("cfg/kova_config.json", R_OK) != 0) {
        std::fprintf(stderr, "kova-listen: no cfg/kova_config.json here; run it in the folder that holds cfg/\n");
        return 1;
    }
    const std::string library = FindLibrary(options.library);
    // RTLD_NOW binds every function at load time, so an unresolved symbol fails here with a
    // message rather than at a later call.
    void* lib = dlopen(library.c_str(), RTLD_NOW);
    if (!lib) {
        std::fprintf(stderr, "kova-listen: cannot load the library %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    // All eleven are required. The chain stops at the first missing name, so only that one is
    // reported.
    if (!Resolve(lib, "KovaCliNew", api.create) || !Resolve(lib, "start_e", api.start) ||
        !Resolve(lib, "stop_e", api.stop) || !Resolve(lib, "getHyp_e", api.getHyp) ||
        !Resolve(lib, "getCmd_e", api.getCmd) || !Resolve(lib, "getLang_e", api.getLang) ||
        !Resolve(lib, "setLang_e", api.setLang) || !Resolve(lib, "SetEventCallback", api.onEvent) ||
        !Resolve(lib, "SetTimeOverCallback", api.onTimeOver) ||
        !Resolve(lib, "SetSpeechStartEventCallback", api.onSpeechStart) ||
        !Resolve(lib, "SetSpeechEndEventCallback", api.onSpeechEnd)) {
        return 1;
    }
    // Registered before the engine exists, so no event can come ahead of its handler.
    api.onSpeechStart(OnSpeechStart);
    api.onSpeechEnd(OnSpeechEnd);
    api.onTimeOver(OnTimeOver);
    api.onEvent(OnResult);
    // Libraries before the outcome's exports do without it.
    api.onOutcome = reinterpret_cast<decltype(api.onOutcome)>(dlsym(lib, "SetOutcomeCallback"));
    if (api.onOutcome) api.onOutcome(OnOutcome);

    try {
        engine = api.create();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kova-listen: the configuration is broken: %s\n", e.what());
        return 1;
    }
    if (!lang.empty() && api.setLang(engine, lang.c_str()) < 0) {
        std::fprintf(stderr, "kova-listen: language %s refused\n", lang.c_str());
        delete engine;
        return 1;
    }
    if (checkServer) {
        // Nonzero means the server is down, which becomes exit status 1. The probe runs without
        // starting the engine.
        const int down = engine->checkServer();
        std::printf("kova-listen: recognition server %s\n", down ? "unreachable or failing" : "answered");
        delete engine;
        return down ? 1 : 0;
    }

    // Until here Ctrl-C ends the process outright; from now on it only ends the loop below, so
    // stop and delete still run.
    std::signal(SIGINT, [](int) { stopSignal = 1; });
    std::signal(SIGTERM, [](int) { stopSignal = 1; });
    if (api.start(engine) != 1) {
        std::fprintf(stderr, "kova-listen: the engine refused to start (see the lines above)\n");
        delete engine;
        return 1;
    }
    Print("listening", lang.empty() ? "" : " (lang " + lang + ")");
    const auto begin = std::chrono::steady_clock::now();
    // A limit of zero or less is off. With --results 3 the loop runs while the count is 0 to 2. It
    // looks every 50 ms, so further results may arrive before the engine stops. The steady clock
    // keeps --seconds independent of changes to the system time.
    while (!stopSignal && (maxResults <= 0 || results < maxResults) &&
           (maxSeconds <= 0 || std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() <
                                   maxSeconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    api.stop(engine);
    delete engine;
    // Read after the engine is gone, so results delivered during stop are counted too.
    Print("stopped", " after " + std::to_string(results.load()) + " result(s)");
    return 0;
}
