/* A host written in C, as a clinic's C (or C#-through-P/Invoke) program
   would be: it uses every function appended for such hosts, through the
   header compiled as C. The same source is built by the platform's C
   compiler on Linux and, for Windows, by clang-cl for the Visual C++ ABI
   without a C runtime (its own entry point, kernel32 only).

   c_host_session BADTYPE_FOLDER LIVE_FOLDER
   BADTYPE_FOLDER's configuration gives "vad_energy_th" as text; LIVE_FOLDER
   has a scripted recognition server (answering the probe, then "open the
   chart") and one replayed command as its "audio_device". Prints one line
   per check that fails and "all appended exports checked" at the end; the
   exit status is the number of failures. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif

#include "kova/kova_api.h"

#if defined(_WIN32)
/* The few kernel32 services this host needs, declared here so the Visual
   C++ build needs no Windows headers and no C runtime. */
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void __stdcall Sleep(unsigned long ms);
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
/* What the C runtime defines for a program that uses floating point (the
   level callback's arguments); without the runtime, this program does. */
int _fltused = 0;
#else
#include <time.h>
#include <unistd.h>
#endif

static int failures = 0;
/* Written by the engine's threads, read by the host's: through the
   compilers' atomic builtins (GCC, clang and clang-cl alike), as C99 has no
   atomics of its own. */
static int speechStarts = 0, results = 0, levels = 0, logLines = 0, errorLines = 0, outcome = 0;
static int loudestCentiDb = -20000; /* written by the level callback only */
#define COUNT(x) __atomic_fetch_add(&(x), 1, __ATOMIC_SEQ_CST)
#define READ(x) __atomic_load_n(&(x), __ATOMIC_SEQ_CST)
#define STORE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_SEQ_CST)

static unsigned long Length(const char* s) {
    unsigned long n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

static void Write(const char* text) {
#if defined(_WIN32)
    unsigned long written = 0;
    WriteFile(GetStdHandle((unsigned long)-11), text, Length(text), &written, 0);
#else
    if (write(1, text, Length(text)) < 0) ++failures;
#endif
}

static void WriteNumber(long value) {
    char digits[24];
    int n = 0;
    if (value < 0) {
        Write("-");
        value = -value;
    }
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) {
        char one[2];
        one[0] = digits[--n];
        one[1] = '\0';
        Write(one);
    }
}

static void SleepMs(int ms) {
#if defined(_WIN32)
    Sleep((unsigned long)ms);
#else
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, 0);
#endif
}

static int Contains(const char* text, const char* part) {
    unsigned long i, j;
    for (i = 0; text[i] != '\0'; ++i) {
        for (j = 0; part[j] != '\0' && text[i + j] == part[j]; ++j) {
        }
        if (part[j] == '\0') return 1;
    }
    return part[0] == '\0';
}

static int Same(const char* a, const char* b) { return Length(a) == Length(b) && Contains(a, b); }

static void Check(int ok, const char* what) {
    if (ok) return;
    ++failures;
    Write("FAILED: ");
    Write(what);
    Write("\n");
}

/* Polls for about limitMs until *value reaches at least n. */
static int WaitFor(int* value, int n, int limitMs) {
    int waited;
    for (waited = 0; READ(*value) < n && waited < limitMs; waited += 10) SleepMs(10);
    return READ(*value) >= n;
}

static void OnSpeechStart(void) { COUNT(speechStarts); }
static void OnResult(void) { COUNT(results); }
static void OnOutcome(int kind, const char* detail) {
    (void)detail;
    STORE(outcome, kind);
}
static void OnLog(int level, const char* line) {
    COUNT(logLines);
    if (level == KOVA_LOG_ERROR) COUNT(errorLines);
    (void)line;
}
static void OnLevel(float levelDbfs, float score) {
    const int centi = (int)(levelDbfs * 100.0f);
    COUNT(levels);
    if (centi > READ(loudestCentiDb)) STORE(loudestCentiDb, centi);
    (void)score;
}

static int Run(const char* badFolder, const char* liveFolder) {
    KovaCliInt* engine;
    char names[2048];
    int devices, status;

    SetLogCallback(OnLog);
    SetLevelCallback(OnLevel);
    SetSpeechStartEventCallback(OnSpeechStart);
    SetEventCallback(OnResult);
    SetOutcomeCallback(OnOutcome);

    /* A value of the wrong type: no engine, and the reason, not the end of
       the host. */
    engine = KovaCliNewIn(badFolder);
    Check(engine == 0, "KovaCliNewIn gives null for a bad configuration");
    Check(Contains(KovaLastError(), "\"vad_energy_th\""), "KovaLastError names the key");
    Write("bad configuration: ");
    Write(KovaLastError());
    Write("\n");
    Check(READ(logLines) > 0 && READ(errorLines) > 0, "the log callback got the engine's lines, the error among them");

    devices = KovaListDevices(names, (int)sizeof names);
    Check(devices >= 0, "KovaListDevices counts the recording devices");
    Check(KovaListDevices(0, 0) == devices, "KovaListDevices counts without a buffer");
    Write("devices: ");
    WriteNumber(devices);
    Write("\n");

    engine = KovaCliNewIn(liveFolder);
    Check(engine != 0, "KovaCliNewIn creates the engine of a good folder");
    if (engine == 0) {
        Write(KovaLastError());
        Write("\n");
        return failures;
    }
    Check(Same(KovaLastError(), ""), "a success clears the reason");
    Check(Same(getPatientId_e(engine), "P1"), "getPatientId_e gives the configured patient");
    setPatientId_e(engine, "P-7");
    Check(Same(getPatientId_e(engine), "P-7"), "setPatientId_e replaces it");
    Check(checkServer_e(engine) == 0, "checkServer_e: the server answered");
    Check(getDeviceStatus_e(engine) == KOVA_DEVICE_STOPPED, "stopped before the start");
    Check(endUtterance_e(engine) == 0, "endUtterance_e without listening");

    Check(start_e(engine) == 1, "start_e");
    Check(WaitFor(&speechStarts, 1, 20000), "a speech-start");
    status = getDeviceStatus_e(engine);
    Check(status == KOVA_DEVICE_HEARING, "hearing audio while listening");
    /* Push-to-talk: the button released 0.3 s into the command. */
    SleepMs(300);
    Check(endUtterance_e(engine) == 1, "endUtterance_e ends the utterance under way");
    Check(WaitFor(&results, 1, 20000), "a result for the utterance ended by the host");
    Check(READ(outcome) == KOVA_OUTCOME_RECOGNISED, "its outcome: recognised");
    Check(Same(getCmd_e(engine), "{\"cmd_1\":\"Open\",\"obj_1\":\"Chart\"}"), "its command");
    Write("result: ");
    Write(getCmd_e(engine));
    Write("\n");
    Check(WaitFor(&levels, 5, 5000), "the level meter about ten times a second");
    Check(READ(loudestCentiDb) > -6000 && READ(loudestCentiDb) <= 0, "the speech's level in dBFS");
    Check(stop_e(engine) != 0, "stop_e");
    Check(getDeviceStatus_e(engine) == KOVA_DEVICE_STOPPED, "stopped after the stop");
    KovaCliDelete(engine);
    KovaCliDelete(0);
    SetLogCallback(0);
    SetLevelCallback(0);
    if (failures == 0) Write("all appended exports checked\n");
    return failures;
}

#if defined(_WIN32)
/* The two folders from the command line: after the program's own name,
   separated by blanks (the test's folders hold none). */
static char* NextArgument(char** cursor) {
    char* start;
    while (**cursor == ' ') ++*cursor;
    start = *cursor;
    while (**cursor != '\0' && **cursor != ' ') ++*cursor;
    if (**cursor == ' ') *(*cursor)++ = '\0';
    return start;
}

static char commandLine[4096];

void HostEntry(void) {
    const char* line = GetCommandLineA();
    char* cursor = commandLine;
    char* bad;
    char* live;
    unsigned long i;
    for (i = 0; line[i] != '\0' && i + 1 < sizeof commandLine; ++i) commandLine[i] = line[i] == '"' ? ' ' : line[i];
    commandLine[i] = '\0';
    (void)NextArgument(&cursor);
    bad = NextArgument(&cursor);
    live = NextArgument(&cursor);
    ExitProcess((unsigned int)Run(bad, live));
}
#else
int main(int argc, char** argv) {
    if (argc != 3) {
        Write("usage: c_host_session BADTYPE_FOLDER LIVE_FOLDER\n");
        return 2;
    }
    return Run(argv[1], argv[2]);
}
#endif
