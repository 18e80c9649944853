#pragma once
// Replays a WAV file (16 kHz mono 16-bit PCM) as if it were a microphone:
// one buffer per 50 ms divided by speed, then silence after the end so the
// last utterance can end. The position in the file carries on across stop
// and start.
//
// Created on the host's thread with the engine; read by the capture
// thread.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/pcm_source.h"

namespace kova::platform {

// Lines about the file (missing, gone) go to console.
std::unique_ptr<PcmSource> MakeWavReplaySource(const std::string& path, double speed,
                                               Console& console = StandardConsole());

}  // namespace kova::platform
