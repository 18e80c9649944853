#pragma once
// The host's callbacks, one set per process: the four, the outcome's, the
// log's and the level meter's.
//
// Written by the host's registrations on any thread, read by the
// recognition worker each time it would call one; atomic so a registration
// made while listening is seen at the worker's next read.
#include <atomic>

#include "kova/kova_api.h"

namespace kova {

extern std::atomic<KovaCallback> eventCallback;
extern std::atomic<KovaCallback> timeOverCallback;
extern std::atomic<KovaCallback> speechStartCallback;
extern std::atomic<KovaCallback> speechEndCallback;
extern std::atomic<KovaOutcomeCallback> outcomeCallback;
extern std::atomic<KovaLogCallback> logCallback;
extern std::atomic<KovaLevelCallback> levelCallback;

// Calls the callback if one is registered.
inline void Notify(const std::atomic<KovaCallback>& callback) {
    if (KovaCallback f = callback.load()) f();
}

}  // namespace kova
