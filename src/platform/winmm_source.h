#pragma once
// A recording device of the Windows wave-in service (winmm) as a blocking
// read: the source queues its own buffers to the service and hands them out
// in the order they were recorded.
//
// Read by the capture thread; winmm fills the queued buffers on its own
// thread and signals the source's event per finished buffer.
#include <memory>
#include <string>

#include "platform/pcm_source.h"

namespace kova::platform {

// The device at number (0: the first recording device, not the
// default-device mapper), or the device of that name. Either is looked up
// again at every open: wave-in numbers move as devices come and go.
std::unique_ptr<PcmSource> MakeWinMmSource(int number);
std::unique_ptr<PcmSource> MakeWinMmSource(const std::string& name);

}  // namespace kova::platform
