#pragma once
// Recording device 0 of the Windows wave-in service (winmm).
//
// Driven by the capture thread; winmm fills buffers on its own thread.
#include <memory>

#include "platform/wave_in.h"

namespace kova::platform {

std::unique_ptr<WaveInDevice> MakeWinMmWaveIn();

}  // namespace kova::platform
