#pragma once
// An engine built the way KovaCliNew builds one (the device the environment
// names, the configuration in the current folder), whose every line goes to
// a recording console the test reads.
#include <utility>

#include "engine/kova_dll.h"
#include "platform/pcm_source.h"
#include "support/recording_console.h"

namespace kova::test {

inline KovaDll RecordedEngine(RecordingConsole& console, SecondsClock clock = SystemSeconds,
                              KovaDll::BuildErrors errors = KovaDll::BuildErrors::Throw) {
    return KovaDll(platform::OpenConfiguredDevice(console), std::move(clock), errors, SteadyMilliseconds, console);
}

}  // namespace kova::test
