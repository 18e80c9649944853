#pragma once
// Recording device 0 of the Windows wave-in service (winmm).
#include <memory>

#include "platform/wave_in.h"

namespace kova::platform {

std::unique_ptr<WaveInDevice> MakeWinMmWaveIn();

}  // namespace kova::platform
