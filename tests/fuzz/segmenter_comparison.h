#pragma once
// Steps the segmentation core as it stood before its restructuring
// (kova::legacy) and the current one side by side over one scripted input,
// and names the first point where they part: an event (kind, reason,
// positions, the values it carries), what LastStep shows, whether an
// utterance is under way, or what the model was given and when its state
// started again. Used by the fuzz target and by the equivalence test.
//
// An input is bytes: the configuration (the shipped one, each rule off,
// random values within the keys' ranges, or the score-and-rise rule alone),
// the first ring position, then three bytes per buffer: its score, its
// energy and its sound (a steady tone, a voice-like pitch that moves, or
// silence), with the host's operations (push-to-talk's end, the device lost,
// listening stopped) folded into the last two.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kova::fuzz {

// The differing point as a line, or empty when the two cores agree over the
// whole input (or the input's configuration is one the reader refuses).
std::string FirstDifference(const uint8_t* data, std::size_t size);

// How many configurations the first byte chooses among (its low seven bits
// modulo this).
int ConfigurationChoices();

// A random input shaped like a session (runs of silence, speech, others'
// talk below the speaker, tones, utterances past the longest one, the
// host's operations), of about `buffers` buffers, from seed.
std::vector<uint8_t> SessionLikeInput(uint32_t seed, std::size_t buffers);

}  // namespace kova::fuzz
