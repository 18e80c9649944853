// The eleven exported entry points. Each _e function forwards to the
// interface slot of the same name; an empty interface pointer gets the
// function's failure result instead of a crash. Every one runs contained
// (the slots are contained too, but a host may hand us an engine of its
// own implementation), so no exception reaches the host.

#include "common/boundary.h"
#include "engine/host_callbacks.h"
#include "engine/kova_dll.h"
#include "kova/kova_api.h"

extern "C" {

// Linux: construction failures propagate as C++ exceptions, as documented
// in the public header; no engine is returned then. Windows: a host built
// by another compiler cannot catch our exceptions, so the engine reports
// the failure itself and comes back unable to start; only when even the
// engine's memory cannot be had is there no engine, and null is returned.
KOVA_API KovaCliInt* KovaCliNew(void) {
#if defined(_WIN32)
    return kova::ContainOr<KovaCliInt*>(nullptr, kova::StandardConsole(), kova::Stream::Out, "KOVA: ** cannot create the engine: ", [] {
        return new kova::KovaDll(kova::SystemSeconds, kova::KovaDll::BuildErrors::Report);
    });
#else
    return new kova::KovaDll();
#endif
}

KOVA_API int start_e(KovaCliInt* p) {
    return p ? kova::ContainOr(0, kova::StandardConsole(), kova::Stream::Out, "KOVA: ** start_e: ", [p] { return p->start(); }) : 0;
}
KOVA_API int stop_e(KovaCliInt* p) {
    return p ? kova::ContainOr(0, kova::StandardConsole(), kova::Stream::Out, "KOVA: ** stop_e: ", [p] { return p->stop(); }) : 0;
}
KOVA_API const char* getHyp_e(KovaCliInt* p) {
    return p ? kova::ContainOr<const char*>("", kova::StandardConsole(), kova::Stream::Out, "KOVA: ** getHyp_e: ", [p] { return p->getHyp(); }) : "";
}
KOVA_API const char* getCmd_e(KovaCliInt* p) {
    return p ? kova::ContainOr<const char*>("", kova::StandardConsole(), kova::Stream::Out, "KOVA: ** getCmd_e: ", [p] { return p->getCmd(); }) : "";
}
KOVA_API int setLang_e(KovaCliInt* p, const char* lang) {
    return p ? kova::ContainOr(-1, kova::StandardConsole(), kova::Stream::Out, "KOVA: ** setLang_e: ", [p, lang] { return p->setLang(lang); }) : -1;
}
KOVA_API const char* getLang_e(KovaCliInt* p) {
    return p ? kova::ContainOr<const char*>("", kova::StandardConsole(), kova::Stream::Out, "KOVA: ** getLang_e: ", [p] { return p->getLang(); })
             : "";
}

// Storing a function pointer in an atomic cannot throw.
KOVA_API void SetEventCallback(KovaCallback f) { kova::eventCallback = f; }
KOVA_API void SetTimeOverCallback(KovaCallback f) { kova::timeOverCallback = f; }
KOVA_API void SetSpeechStartEventCallback(KovaCallback f) { kova::speechStartCallback = f; }
KOVA_API void SetSpeechEndEventCallback(KovaCallback f) { kova::speechEndCallback = f; }

}  // extern "C"
