#pragma once
// Recording device 0 of the Windows wave-in service (winmm) as a blocking
// read: the source queues its own buffers to the service and hands them out
// in the order they were recorded.
//
// Read by the capture thread; winmm fills the queued buffers on its own
// thread and signals the source's event per finished buffer.
#include <memory>

#include "platform/pcm_source.h"

namespace kova::platform {

std::unique_ptr<PcmSource> MakeWinMmSource();

}  // namespace kova::platform
