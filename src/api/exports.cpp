// The exported entry points: the eleven, then the outcome's three appended
// after them. Each _e function forwards to the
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
KOVA_API void SetOutcomeCallback(KovaOutcomeCallback f) { kova::outcomeCallback = f; }

// Not slots of the interface (its table stays as it was): they reach the
// engine behind the pointer, and an interface of the host's own
// implementation has no outcome.
KOVA_API int getOutcome_e(KovaCliInt* p) {
    return kova::ContainOr(KOVA_OUTCOME_NONE, kova::StandardConsole(), kova::Stream::Out, "KOVA: ** getOutcome_e: ",
                           [p] {
                               const auto* engine = dynamic_cast<const kova::KovaDll*>(p);
                               return engine ? engine->Outcome() : KOVA_OUTCOME_NONE;
                           });
}
KOVA_API const char* getOutcomeDetail_e(KovaCliInt* p) {
    return kova::ContainOr<const char*>("", kova::StandardConsole(), kova::Stream::Out, "KOVA: ** getOutcomeDetail_e: ",
                                        [p] {
                                            const auto* engine = dynamic_cast<const kova::KovaDll*>(p);
                                            return engine ? engine->OutcomeDetail() : "";
                                        });
}

}  // extern "C"
