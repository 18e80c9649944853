// A Visual C++ host (clang-cl, no C runtime, no exception handling of its
// own) against the fault-injection DLL: the device's opening throws inside
// start, twice, and the host must see two refused starts (the slot's and
// the export's) and go on; an exception that crossed into it would end the
// process before "fault host done".
#include "kova/kova_api.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
}

namespace {

void Write(const char* text) {
    unsigned long n = 0;
    while (text[n] != '\0') ++n;
    unsigned long written = 0;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, n, &written, nullptr);
}

}  // namespace

extern "C" void HostEntry() {
    unsigned int failures = 0;
    KovaCliInt* p = KovaCliNew();
    if (p == nullptr) {
        Write("FAIL: no engine\n");
        ExitProcess(1);
    }
    if (p->start() != 0) ++failures, Write("FAIL: the slot's start did not fail\n");
    if (start_e(p) != 0) ++failures, Write("FAIL: start_e did not fail\n");
    // The faults are spent: the device is missing now, which a start
    // accepts (it looks for the device while listening).
    if (start_e(p) != 1) ++failures, Write("FAIL: the engine did not start after the faults\n");
    if (stop_e(p) == 0) ++failures, Write("FAIL: stop_e\n");
    delete p;
    Write(failures == 0 ? "fault host done\n" : "fault host failed\n");
    ExitProcess(failures);
}
