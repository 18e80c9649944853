// The eleven exported entry points. Each _e function only forwards to the
// interface slot of the same name; an empty interface pointer gets the
// function's failure result instead of a crash.
#include <exception>
#include <iostream>

#include "engine/host_callbacks.h"
#include "engine/kova_dll.h"
#include "kova/kova_api.h"

extern "C" {

// Linux: construction failures propagate as C++ exceptions, as documented
// in the public header; no engine is returned then. Windows: a host built
// by another compiler cannot catch our exceptions, so the engine reports
// the failure itself and comes back unable to start.
KOVA_API KovaCliInt* KovaCliNew(void) {
#if defined(_WIN32)
    try {
        return new kova::KovaDll(kova::SystemSeconds, kova::KovaDll::BuildErrors::Report);
    } catch (const std::exception& e) {  // only allocation is left to fail here
        std::cout << "KOVA: ** cannot create the engine: " << e.what() << std::endl;
        return nullptr;
    }
#else
    return new kova::KovaDll();
#endif
}

KOVA_API int start_e(KovaCliInt* p) { return p ? p->start() : 0; }
KOVA_API int stop_e(KovaCliInt* p) { return p ? p->stop() : 0; }
KOVA_API const char* getHyp_e(KovaCliInt* p) { return p ? p->getHyp() : ""; }
KOVA_API const char* getCmd_e(KovaCliInt* p) { return p ? p->getCmd() : ""; }
KOVA_API int setLang_e(KovaCliInt* p, const char* lang) { return p ? p->setLang(lang) : -1; }
KOVA_API const char* getLang_e(KovaCliInt* p) { return p ? p->getLang() : ""; }

KOVA_API void SetEventCallback(KovaCallback f) { kova::eventCallback = f; }
KOVA_API void SetTimeOverCallback(KovaCallback f) { kova::timeOverCallback = f; }
KOVA_API void SetSpeechStartEventCallback(KovaCallback f) { kova::speechStartCallback = f; }
KOVA_API void SetSpeechEndEventCallback(KovaCallback f) { kova::speechEndCallback = f; }

}  // extern "C"
