// A host that calls every slot of the engine's interface, built twice from
// this one source: by clang-cl for the Visual C++ ABI (no C runtime, its own
// entry point, linked by lld-link against kova-api.lib), and by mingw-w64
// through the header's mingw form. Each slot is checked against its
// exported twin or its documented effect, so a table that differs from the
// host compiler's shows up as a wrong result, not as luck.
//
// It runs in a folder the test script prepares, moving between three
// engine folders (each with its own cfg\kova_config.json):
//   closed\   the recognition server's port has nothing listening
//   badtype\  "vad_energy_th" is a string
//   live\     a scripted server on loopback and replayed speech
// Prints one line per check that fails and "all slots checked" at the end;
// the exit status is the number of failures.
#include "kova/kova_api.h"

// The few kernel32 services this host needs, declared here so the Visual
// C++ build needs no Windows headers and no C runtime.
extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void __stdcall Sleep(unsigned long ms);
__declspec(dllimport) int __stdcall SetCurrentDirectoryA(const char* path);
__declspec(dllimport) void* __stdcall GetCurrentProcess(void);
__declspec(dllimport) int __stdcall K32GetProcessMemoryInfo(void* process, void* counters, unsigned long size);
__declspec(dllimport) unsigned long __stdcall GetProcessHeaps(unsigned long count, void** heaps);
__declspec(dllimport) int __stdcall HeapLock(void* heap);
__declspec(dllimport) int __stdcall HeapUnlock(void* heap);
__declspec(dllimport) int __stdcall HeapWalk(void* heap, void* entry);
}

namespace {

// PROCESS_MEMORY_COUNTERS_EX as the kernel fills it (x64 layout).
struct MemoryCounters {
    unsigned long cb;
    unsigned long pageFaultCount;
    unsigned long long peakWorkingSetSize, workingSetSize, quotaPeakPagedPoolUsage, quotaPagedPoolUsage,
        quotaPeakNonPagedPoolUsage, quotaNonPagedPoolUsage, pagefileUsage, peakPagefileUsage, privateUsage;
};

// PROCESS_HEAP_ENTRY (x64 layout); only the block's size and flags are read.
struct HeapEntry {
    void* data;
    unsigned long size;
    unsigned char overhead;
    unsigned char regionIndex;
    unsigned short flags;
    unsigned char blockOrRegion[24];
};
constexpr unsigned short kHeapEntryBusy = 0x0004;

constexpr unsigned long kStdOutput = static_cast<unsigned long>(-11);
constexpr int kChurnCycles = 50;
constexpr int kChurnWarmUp = 10;
// How much the private bytes and the bytes in use on the heaps may grow
// over the churn after warm-up. The heaps are the sharper test: a freed
// runtime session leaves room that a leaked engine would fill without
// committing a page, but an engine torn down and not freed leaves its
// whole object (over 6 KB of buffers) in use each time, 40 times.
constexpr unsigned long long kChurnPrivateGrowthLimit = 256 * 1024;
constexpr unsigned long long kChurnHeapGrowthLimit = 64 * 1024;

int failures = 0;
volatile int results = 0;

unsigned long Length(const char* s) {
    unsigned long n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

void Write(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(kStdOutput), text, Length(text), &written, nullptr);
}

void WriteNumber(long long value) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value) : value;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[n++] = '-';
    char text[25];
    for (int k = 0; k < n; ++k) text[k] = digits[n - 1 - k];
    text[n] = '\0';
    Write(text);
}

bool Same(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

void Check(bool ok, const char* what) {
    if (ok) return;
    ++failures;
    Write("FAIL: ");
    Write(what);
    Write("\n");
}

void CheckText(const char* got, const char* expected, const char* what) {
    if (Same(got, expected)) return;
    Check(false, what);
    Write("  got: ");
    Write(got ? got : "(null)");
    Write("\n  expected: ");
    Write(expected);
    Write("\n");
}

void Delete(KovaCliInt* p) {
#if defined(KOVA_MINGW_INTERFACE)
    p->deleteEngine();
#else
    delete p;
#endif
}

unsigned long long PrivateBytes() {
    MemoryCounters counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    // Windows reports the private bytes twice, as PrivateUsage and as the
    // commit charge in PagefileUsage; Wine 8 fills only the second.
    return counters.privateUsage != 0 ? counters.privateUsage : counters.pagefileUsage;
}

// The bytes in use in blocks of every heap of the process.
unsigned long long HeapBytesInUse() {
    void* heaps[64];
    const unsigned long count = GetProcessHeaps(64, heaps);
    unsigned long long inUse = 0;
    for (unsigned long h = 0; h < count && h < 64; ++h) {
        if (!HeapLock(heaps[h])) continue;
        HeapEntry entry{};
        while (HeapWalk(heaps[h], &entry)) {
            if (entry.flags & kHeapEntryBusy) inUse += entry.size;
        }
        HeapUnlock(heaps[h]);
    }
    return inUse;
}

void WriteGrowth(const char* what, unsigned long long before, unsigned long long after) {
    Write("churn: ");
    Write(what);
    Write(" ");
    WriteNumber(static_cast<long long>(before));
    Write(" after warm-up, ");
    WriteNumber(static_cast<long long>(after));
    Write(" after ");
    WriteNumber(kChurnCycles);
    Write(" cycles\n");
}

void OnResult() { results = results + 1; }

// The appended exports: the outcome comes before the result, with its
// phrase, and the getters agree with it.
volatile int outcomes = 0;
volatile int outcomeBeforeResult = 0;
volatile int lastOutcome = -1;
void OnOutcome(int outcome, const char* detail) {
    outcomes = outcomes + 1;
    lastOutcome = outcome;
    if (results == 0 && detail != nullptr && detail[0] != '\0') outcomeBeforeResult = 1;
}

void ClosedPort() {
    KovaCliInt* p = KovaCliNew();
    Check(p != nullptr, "closed: KovaCliNew returned an engine");
    if (p == nullptr) return;
    Check(p->checkServer() == 1, "closed: slot 10 checkServer is 1 with nothing listening");
    CheckText(p->getHyp(), "", "closed: the probe published no text");
    CheckText(p->getCmd(), "", "closed: the probe published no command");
    Delete(p);
}

void WrongType() {
    KovaCliInt* p = KovaCliNew();
    Check(p != nullptr, "badtype: KovaCliNew returned an engine");
    if (p == nullptr) return;
    Check(p->start() == 0, "badtype: slot 1 start refuses");
    Check(start_e(p) == 0, "badtype: start_e refuses");
    Check(p->stop() != 0, "badtype: slot 2 stop returns nonzero");
    Delete(p);
    Write("badtype: the engine refused to start and the host goes on\n");
}

void Live() {
    SetEventCallback(OnResult);
    SetOutcomeCallback(OnOutcome);
    KovaCliInt* p = KovaCliNew();
    Check(p != nullptr, "live: KovaCliNew returned an engine");
    if (p == nullptr) return;
    Check(getOutcome_e(p) == KOVA_OUTCOME_NONE, "live: getOutcome_e is NONE before any utterance");
    CheckText(getOutcomeDetail_e(p), "", "live: getOutcomeDetail_e is empty before any utterance");
    Check(getOutcome_e(nullptr) == KOVA_OUTCOME_NONE, "live: getOutcome_e(null) is NONE");

    CheckText(p->getLang(), "", "live: slot 6 getLang is empty before setLang");
    Check(p->setLang("en") == 2, "live: slot 5 setLang(\"en\") returns 2");
    CheckText(p->getLang(), "en", "live: slot 6 getLang after setLang");
    Check(p->getLang() == getLang_e(p), "live: slot 6 and getLang_e give the same buffer");
    Check(setLang_e(p, "en") == 2, "live: setLang_e(\"en\") returns 2");
    Check(p->setLang(nullptr) == -1, "live: slot 5 refuses a null language");

    CheckText(p->getPatientId(), "P1", "live: slot 8 getPatientId is the configured id");
    CheckText(p->readPatientId(), "P1", "live: slot 9 readPatientId is the configured id");
    p->setPatientId("P-77");
    CheckText(p->getPatientId(), "P-77", "live: slot 8 after slot 7 setPatientId");
    CheckText(p->readPatientId(), "P-77", "live: slot 9 after slot 7 setPatientId");

    Check(p->checkServer() == 0, "live: slot 10 checkServer is 0 with the server up");
    CheckText(p->getHyp(), "", "live: slot 3 getHyp is empty before a result");
    CheckText(p->getCmd(), "", "live: slot 4 getCmd is empty before a result");

    Check(p->start() == 1, "live: slot 1 start returns 1");
    Check(p->start() == 0, "live: slot 1 refuses a second start");
    for (int waited = 0; results == 0 && waited < 60000; waited += 50) Sleep(50);
    Check(results > 0, "live: a result within 60 s");
    CheckText(p->getHyp(), "open the chart", "live: slot 3 getHyp holds the result");
    CheckText(p->getCmd(), "{\"cmd_1\":\"Open\",\"obj_1\":\"Chart\"}", "live: slot 4 getCmd holds the command");
    Check(p->getHyp() == getHyp_e(p), "live: slot 3 and getHyp_e give the same buffer");
    Check(p->getCmd() == getCmd_e(p), "live: slot 4 and getCmd_e give the same buffer");
    Check(outcomes > 0 && outcomeBeforeResult == 1, "live: the outcome callback came before the result");
    Check(getOutcome_e(p) == KOVA_OUTCOME_RECOGNISED && lastOutcome == KOVA_OUTCOME_RECOGNISED,
          "live: getOutcome_e and the callback say RECOGNISED");
    CheckText(getOutcomeDetail_e(p), "{\"cmd_1\":\"Open\",\"obj_1\":\"Chart\"}",
              "live: getOutcomeDetail_e holds the command");
    const int stopped = p->stop();
    Check(stopped != 0, "live: slot 2 stop returns nonzero");
    Write("live: stop returned ");
    WriteNumber(stopped);
    Write("\n");
    Check(stop_e(p) != 0, "live: stop_e on a stopped engine returns nonzero");
    SetEventCallback(nullptr);
    SetOutcomeCallback(nullptr);
    Delete(p);
}

// Engines made and deleted through slot 0: the memory must come back.
void Churn() {
    unsigned long long privateAfterWarmUp = 0;
    unsigned long long heapAfterWarmUp = 0;
    for (int cycle = 0; cycle < kChurnCycles; ++cycle) {
        if (cycle == kChurnWarmUp) {
            privateAfterWarmUp = PrivateBytes();
            heapAfterWarmUp = HeapBytesInUse();
        }
        KovaCliInt* p = KovaCliNew();
        if (p == nullptr) {
            Check(false, "churn: KovaCliNew returned an engine");
            return;
        }
        Delete(p);
    }
    const unsigned long long privateAtEnd = PrivateBytes();
    const unsigned long long heapAtEnd = HeapBytesInUse();
    WriteGrowth("private bytes", privateAfterWarmUp, privateAtEnd);
    WriteGrowth("heap bytes in use", heapAfterWarmUp, heapAtEnd);
    Check(privateAfterWarmUp != 0 && heapAfterWarmUp != 0, "churn: the memory counters could be read");
    Check(privateAtEnd <= privateAfterWarmUp + kChurnPrivateGrowthLimit,
          "churn: private bytes stay flat over create/delete cycles");
    Check(heapAtEnd <= heapAfterWarmUp + kChurnHeapGrowthLimit,
          "churn: heap bytes in use stay flat over create/delete cycles (each engine is freed)");
}

int Run() {
#if defined(KOVA_MINGW_INTERFACE)
    Write("host: mingw-w64, the header's mingw form\n");
#else
    Write("host: Visual C++ ABI\n");
#endif
    Check(SetCurrentDirectoryA("closed") != 0, "the folder closed exists");
    ClosedPort();
    Check(SetCurrentDirectoryA("..\\badtype") != 0, "the folder badtype exists");
    WrongType();
    Check(SetCurrentDirectoryA("..\\live") != 0, "the folder live exists");
    Live();
    Check(SetCurrentDirectoryA("..\\closed") != 0, "back in the folder closed");
    Churn();
    Write(failures == 0 ? "all slots checked\n" : "some checks failed\n");
    return failures;
}

}  // namespace

#if defined(_MSC_VER)
// Entry point given to the linker: there is no C runtime to call main.
extern "C" void HostEntry() { ExitProcess(static_cast<unsigned int>(Run())); }
#else
int main() { return Run(); }
#endif
