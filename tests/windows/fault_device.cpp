// The recording device of the fault-injection DLL: the library's own
// objects, with the device choice wrapped at link time (ld --wrap).
// "fault:memory" and "fault:thread" in KOVA_AUDIO_DEVICE give a device
// whose first two opens throw what the C++ library throws when memory or a
// thread cannot be had (after them it finds no device); any other value is
// the library's own choice.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/pcm_source.h"
#include "support/faulty_source.h"

using kova::Console;
using kova::platform::PcmSource;

// kova::platform::OpenConfiguredDevice(kova::Console&), as the linker names it.
std::unique_ptr<PcmSource> RealChoice(Console&) __asm__("__real__ZN4kova8platform20OpenConfiguredDeviceERNS_7ConsoleE");
std::unique_ptr<PcmSource> FaultChoice(Console&) __asm__("__wrap__ZN4kova8platform20OpenConfiguredDeviceERNS_7ConsoleE");

std::unique_ptr<PcmSource> FaultChoice(Console& console) {
    const char* env = std::getenv("KOVA_AUDIO_DEVICE");
    const std::string selector = env ? env : "";
    if (selector == "fault:memory") return std::make_unique<kova::test::FaultySource>(kova::test::Fault::Memory, 2, nullptr);
    if (selector == "fault:thread") return std::make_unique<kova::test::FaultySource>(kova::test::Fault::Thread, 2, nullptr);
    return RealChoice(console);
}
