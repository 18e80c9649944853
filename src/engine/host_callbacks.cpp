/*
 * Defines the process-wide callback slots, all null until a host registers.
 */
#include "engine/host_callbacks.h"

namespace kova {

// Constant initialisation sets these before any dynamic initialiser runs, so even an early reader
// finds null.
std::atomic<KovaCallback> eventCallback{nullptr};
std::atomic<KovaCallback> timeOverCallback{nullptr};
std::atomic<KovaCallback> speechStartCallback{nullptr};
std::atomic<KovaCallback> speechEndCallback{nullptr};
std::atomic<KovaOutcomeCallback> outcomeCallback{nullptr};
std::atomic<KovaLogCallback> logCallback{nullptr};
std::atomic<KovaLevelCallback> levelCallback{nullptr};

}  // namespace kova
