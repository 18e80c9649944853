#pragma once
// Records from an ALSA capture device (16 kHz, mono, S16_LE). ALSA's own
// headers stay inside alsa_source.cpp.
//
// Read only by the capture thread.
#include <memory>
#include <string>

#include "platform/pcm_source.h"

namespace kova::platform {

std::unique_ptr<PcmSource> MakeAlsaSource(const std::string& deviceName);
// The device at number in ListRecordingDevices, looked up again at every
// open (the list changes as devices come and go).
std::unique_ptr<PcmSource> MakeAlsaSource(int number);

}  // namespace kova::platform
