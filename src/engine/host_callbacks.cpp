#include "engine/host_callbacks.h"

namespace kova {

std::atomic<KovaCallback> eventCallback{nullptr};
std::atomic<KovaCallback> timeOverCallback{nullptr};
std::atomic<KovaCallback> speechStartCallback{nullptr};
std::atomic<KovaCallback> speechEndCallback{nullptr};
std::atomic<KovaOutcomeCallback> outcomeCallback{nullptr};

}  // namespace kova
