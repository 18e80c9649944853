// The exported entry points: the eleven, then the outcome's three and the
// eleven of a C or C# host, each appended after the others. Each _e function
// forwards to the interface slot of the same name, or reaches the engine
// behind the pointer; an empty interface pointer gets the function's failure
// result instead of a crash. Every one runs contained (the slots are
// contained too, but a host may hand us an engine of its own
// implementation), so no exception reaches the host. Their lines go through
// HostLines, so a host's log callback sees them too.

#include <string>
#include <vector>

#include "api/last_error.h"
#include "common/boundary.h"
#include "engine/host_callbacks.h"
#include "engine/host_console.h"
#include "engine/kova_dll.h"
#include "kova/kova_api.h"

namespace {

// The engine behind an interface pointer: null for null, and for an
// interface of the host's own implementation (which has none of what the
// appended functions reach).
kova::KovaDll* EngineOf(KovaCliInt* p) { return dynamic_cast<kova::KovaDll*>(p); }

// The appended functions' boundary: body's result, or failure with its line
// said and kept as this thread's last error.
template <typename R, typename Body>
R Appended(R failure, const char* prefix, Body&& body) noexcept {
    return kova::ContainOr(failure, kova::HostLines(), kova::Stream::Out, prefix, std::forward<Body>(body),
                           &kova::LastErrorSlot());
}

// Deletion through slot 0, as the host's own compiler would call it.
void DeleteEngine(KovaCliInt* p) {
#if defined(KOVA_MINGW_INTERFACE)
    p->deleteEngine(1);
#else
    delete p;
#endif
}

static_assert(KOVA_DEVICE_STOPPED == static_cast<int>(kova::DeviceStatus::Stopped) &&
                  KOVA_DEVICE_HEARING == static_cast<int>(kova::DeviceStatus::Hearing) &&
                  KOVA_DEVICE_MISSING == static_cast<int>(kova::DeviceStatus::Missing) &&
                  KOVA_DEVICE_LOST == static_cast<int>(kova::DeviceStatus::Lost) &&
                  KOVA_DEVICE_WRONG_FORMAT == static_cast<int>(kova::DeviceStatus::WrongFormat),
              "the header's device constants are the capture side's statuses");

}  // namespace

extern "C" {

// Linux: construction failures propagate as C++ exceptions, as documented
// in the public header; no engine is returned then. Windows: a host built
// by another compiler cannot catch our exceptions, so the engine reports
// the failure itself and comes back unable to start; only when even the
// engine's memory cannot be had is there no engine, and null is returned.
KOVA_API KovaCliInt* KovaCliNew(void) {
#if defined(_WIN32)
    return kova::ContainOr<KovaCliInt*>(nullptr, kova::HostLines(), kova::Stream::Out, "KOVA: ** cannot create the engine: ", [] {
        return new kova::KovaDll(kova::SystemSeconds, kova::KovaDll::BuildErrors::Report);
    });
#else
    return new kova::KovaDll();
#endif
}

// Never throws, on either platform: an engine that cannot listen is no
// engine for a C host, which cannot catch what Linux's KovaCliNew throws.
KOVA_API KovaCliInt* KovaCliNewIn(const char* folder) {
    return Appended<KovaCliInt*>(nullptr, "KOVA: ** KovaCliNewIn: ", [folder]() -> KovaCliInt* {
        auto* engine = new kova::KovaDll(kova::SystemSeconds, kova::KovaDll::BuildErrors::Report, folder ? folder : "");
        if (engine->IsConfigured()) {
            kova::ClearLastError();
            return engine;
        }
        kova::SetLastError(engine->BuildProblem());
        delete engine;
        return nullptr;
    });
}

KOVA_API const char* KovaLastError(void) { return kova::LastError(); }

KOVA_API void KovaCliDelete(KovaCliInt* p) {
    if (!p) return;
    Appended(0, "KOVA: ** KovaCliDelete: ", [p] {
        const kova::KovaDll* engine = EngineOf(p);
        if (engine && engine->OnEngineThread()) {
            // The teardown waits for the engine's threads, one of which is
            // this one: the engine stays, and the host is told.
            const char* line = "KOVA: ** KovaCliDelete called from a callback: the engine is not deleted (the "
                               "teardown would wait for the thread running the callback)";
            kova::HostLines().WriteLine(kova::Stream::Out, line);
            kova::SetLastError(line);
            return 0;
        }
        DeleteEngine(p);
        return 0;
    });
}

KOVA_API void setPatientId_e(KovaCliInt* p, const char* id) {
    if (!p) return;
    Appended(0, "KOVA: ** setPatientId_e: ", [p, id] {
        p->setPatientId(id ? id : "");
        return 0;
    });
}

KOVA_API const char* getPatientId_e(KovaCliInt* p) {
    return p ? Appended<const char*>("", "KOVA: ** getPatientId_e: ", [p] { return p->getPatientId(); }) : "";
}

KOVA_API int checkServer_e(KovaCliInt* p) {
    if (!p) {
        kova::SetLastError("checkServer_e: no engine");
        return 1;
    }
    return Appended(1, "KOVA: ** checkServer_e: ", [p] {
        kova::KovaDll* engine = EngineOf(p);
        if (!engine) return p->checkServer();
        std::string why;
        const int result = engine->ProbeServer(why);
        if (result != 0) kova::SetLastError("checkServer_e: " + why);
        return result;
    });
}

// As the five registrations below: storing a pointer in an atomic cannot
// throw.
KOVA_API void SetLogCallback(KovaLogCallback f) { kova::logCallback = f; }
KOVA_API void SetLevelCallback(KovaLevelCallback f) { kova::levelCallback = f; }

KOVA_API int endUtterance_e(KovaCliInt* p) {
    return Appended(0, "KOVA: ** endUtterance_e: ", [p] {
        kova::KovaDll* engine = EngineOf(p);
        if (!engine) {
            kova::SetLastError("endUtterance_e: no engine");
            return 0;
        }
        std::string whyNot;
        const int ended = engine->EndUtterance(whyNot);
        if (!ended) kova::SetLastError(whyNot);
        return ended;
    });
}

KOVA_API int KovaListDevices(char* names, int size) {
    return Appended(-1, "KOVA: ** KovaListDevices: ", [names, size] {
        std::vector<std::string> devices;
        std::string error;
        if (!kova::platform::ListRecordingDevices(devices, error)) {
            kova::SetLastError("KovaListDevices: the recording devices cannot be listed: " + error);
            return -1;
        }
        // Only whole names, each after a line end but the first.
        if (names && size > 0) {
            std::string text;
            for (const std::string& name : devices) {
                const std::size_t needed = text.size() + (text.empty() ? 0 : 1) + name.size();
                if (needed >= static_cast<std::size_t>(size)) break;
                if (!text.empty()) text += '\n';
                text += name;
            }
            text.copy(names, text.size());
            names[text.size()] = '\0';
        }
        return static_cast<int>(devices.size());
    });
}

KOVA_API int getDeviceStatus_e(KovaCliInt* p) {
    return Appended(KOVA_DEVICE_STOPPED, "KOVA: ** getDeviceStatus_e: ", [p] {
        const kova::KovaDll* engine = EngineOf(p);
        return engine ? engine->DeviceStatusNow() : KOVA_DEVICE_STOPPED;
    });
}

KOVA_API int start_e(KovaCliInt* p) {
    return p ? kova::ContainOr(0, kova::HostLines(), kova::Stream::Out, "KOVA: ** start_e: ", [p] { return p->start(); }) : 0;
}
KOVA_API int stop_e(KovaCliInt* p) {
    return p ? kova::ContainOr(0, kova::HostLines(), kova::Stream::Out, "KOVA: ** stop_e: ", [p] { return p->stop(); }) : 0;
}
KOVA_API const char* getHyp_e(KovaCliInt* p) {
    return p ? kova::ContainOr<const char*>("", kova::HostLines(), kova::Stream::Out, "KOVA: ** getHyp_e: ", [p] { return p->getHyp(); }) : "";
}
KOVA_API const char* getCmd_e(KovaCliInt* p) {
    return p ? kova::ContainOr<const char*>("", kova::HostLines(), kova::Stream::Out, "KOVA: ** getCmd_e: ", [p] { return p->getCmd(); }) : "";
}
KOVA_API int setLang_e(KovaCliInt* p, const char* lang) {
    return p ? kova::ContainOr(-1, kova::HostLines(), kova::Stream::Out, "KOVA: ** setLang_e: ", [p, lang] { return p->setLang(lang); }) : -1;
}
KOVA_API const char* getLang_e(KovaCliInt* p) {
    return p ? kova::ContainOr<const char*>("", kova::HostLines(), kova::Stream::Out, "KOVA: ** getLang_e: ", [p] { return p->getLang(); })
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
    return kova::ContainOr(KOVA_OUTCOME_NONE, kova::HostLines(), kova::Stream::Out, "KOVA: ** getOutcome_e: ",
                           [p] {
                               const auto* engine = dynamic_cast<const kova::KovaDll*>(p);
                               return engine ? engine->Outcome() : KOVA_OUTCOME_NONE;
                           });
}
KOVA_API const char* getOutcomeDetail_e(KovaCliInt* p) {
    return kova::ContainOr<const char*>("", kova::HostLines(), kova::Stream::Out, "KOVA: ** getOutcomeDetail_e: ",
                                        [p] {
                                            const auto* engine = dynamic_cast<const kova::KovaDll*>(p);
                                            return engine ? engine->OutcomeDetail() : "";
                                        });
}

}  // extern "C"
