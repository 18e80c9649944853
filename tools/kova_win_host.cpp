// kova-win-host: a small Windows host. Loads kova-api.dll with LoadLibrary,
// looks every entry point up by name and by ordinal (both must give the same
// address), registers the four callbacks, listens with the engine configured
// by cfg\kova_config.json in the current folder and prints one line per
// event. Stops after --results N results, after --seconds S, or on Ctrl-C.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_options.h"
#include "kova/kova_api.h"

namespace {

using Api = kova::tools::HostApi;

Api api;
KovaCliInt* engine = nullptr;
std::atomic<int> results{0};
std::atomic<bool> interrupted{false};

void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A mingw-built host reaches slot 0 by its name in the header's mingw form;
// one built with Visual C++ writes "delete engine".
void DeleteEngine() {
#if defined(KOVA_MINGW_INTERFACE)
    engine->deleteEngine();
#else
    delete engine;
#endif
    engine = nullptr;
}

void OnSpeechStart() { Print("speech start"); }
void OnSpeechEnd() { Print("speech end"); }
void OnTimeOver() { Print("time-over: no result for a while"); }
void OnOutcome(int outcome, const char* detail) {
    Print(std::string("outcome: ") + kova::tools::OutcomeName(outcome) + " (" + detail + ")");
}
void OnResult() {
    Print(std::string("result: text=\"") + api.getHyp(engine) + "\" command=" + api.getCmd(engine));
    ++results;
}

BOOL WINAPI OnConsoleSignal(DWORD) {
    interrupted = true;
    return TRUE;
}

// Each entry point by name and by its ordinal; the two must agree.
template <typename F>
bool Resolve(HMODULE dll, const char* name, WORD ordinal, bool byOrdinal, F& target) {
    const FARPROC named = GetProcAddress(dll, name);
    const FARPROC numbered = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    if (named == nullptr || numbered == nullptr || named != numbered) {
        std::fprintf(stderr, "kova-win-host: %s and ordinal %u do not name the same entry point\n", name, ordinal);
        return false;
    }
    target = reinterpret_cast<F>(reinterpret_cast<void*>(byOrdinal ? numbered : named));
    return true;
}

int Usage(int status) {
    std::printf(
        "usage: kova-win-host [options]\n"
        "Listens with the engine configured by cfg\\kova_config.json in the current folder\n"
        "and prints speech start, speech end, each utterance's outcome, each result and time-over.\n"
        "  --lang CODE       set the recognition language first (setLang_e)\n"
        "  --results N       stop after N results\n"
        "  --seconds S       stop after S seconds\n"
        "  --by-ordinal      call the entry points found by ordinal (default: by name)\n"
        "  --library PATH    the kova-api.dll to load (default: the one beside this program)\n"
        "Audio comes from wave-in device 0, or from KOVA_AUDIO_DEVICE=file:PATH.wav.\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    kova::tools::HostOptions options;
    options.library = "kova-api.dll";
    const int exitStatus = kova::tools::ParseHostOptions(argc, argv, "kova-win-host", "--by-ordinal", Usage, options);
    if (exitStatus >= 0) return exitStatus;
    const std::string& lang = options.lang;
    const int maxResults = options.maxResults;
    const double maxSeconds = options.maxSeconds;
    const bool byOrdinal = options.flag;
    const std::string& library = options.library;
    if (GetFileAttributesA("cfg\\kova_config.json") == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "kova-win-host: no cfg\\kova_config.json here; run it in the folder that holds cfg\\\n");
        return 1;
    }
    const HMODULE dll = LoadLibraryA(library.c_str());
    if (dll == nullptr) {
        std::fprintf(stderr, "kova-win-host: cannot load %s (error %lu)\n", library.c_str(), GetLastError());
        return 1;
    }
    if (!Resolve(dll, "KovaCliNew", 1, byOrdinal, api.create) ||
        !Resolve(dll, "SetEventCallback", 2, byOrdinal, api.onEvent) ||
        !Resolve(dll, "SetSpeechEndEventCallback", 3, byOrdinal, api.onSpeechEnd) ||
        !Resolve(dll, "SetSpeechStartEventCallback", 4, byOrdinal, api.onSpeechStart) ||
        !Resolve(dll, "SetTimeOverCallback", 5, byOrdinal, api.onTimeOver) ||
        !Resolve(dll, "getCmd_e", 6, byOrdinal, api.getCmd) || !Resolve(dll, "getHyp_e", 7, byOrdinal, api.getHyp) ||
        !Resolve(dll, "getLang_e", 8, byOrdinal, api.getLang) ||
        !Resolve(dll, "setLang_e", 9, byOrdinal, api.setLang) || !Resolve(dll, "start_e", 10, byOrdinal, api.start) ||
        !Resolve(dll, "stop_e", 11, byOrdinal, api.stop) ||
        !Resolve(dll, "SetOutcomeCallback", 12, byOrdinal, api.onOutcome) ||
        !Resolve(dll, "getOutcome_e", 13, byOrdinal, api.getOutcome)) {
        return 1;
    }
    Print(std::string("loaded ") + library + ": eleven entry points and the outcome's, by name and by ordinal alike");
    api.onOutcome(OnOutcome);
    api.onSpeechStart(OnSpeechStart);
    api.onSpeechEnd(OnSpeechEnd);
    api.onTimeOver(OnTimeOver);
    api.onEvent(OnResult);

    // The DLL throws nothing across its boundary: a broken configuration is
    // printed by the engine, which then refuses to start.
    engine = api.create();
    if (engine == nullptr) {
        std::fprintf(stderr, "kova-win-host: no engine (out of memory)\n");
        return 1;
    }
    if (!lang.empty() && api.setLang(engine, lang.c_str()) < 0) {
        std::fprintf(stderr, "kova-win-host: language %s refused\n", lang.c_str());
        DeleteEngine();
        return 1;
    }
    SetConsoleCtrlHandler(OnConsoleSignal, TRUE);
    if (api.start(engine) != 1) {
        std::fprintf(stderr, "kova-win-host: the engine refused to start (see the lines above)\n");
        DeleteEngine();
        return 1;
    }
    Print("listening");
    const ULONGLONG begin = GetTickCount64();
    while (!interrupted && (maxResults <= 0 || results < maxResults) &&
           (maxSeconds <= 0 || static_cast<double>(GetTickCount64() - begin) / 1000.0 < maxSeconds)) {
        Sleep(50);
    }
    api.stop(engine);
    DeleteEngine();
    Print("stopped after " + std::to_string(results.load()) + " result(s)");
    return 0;
}
