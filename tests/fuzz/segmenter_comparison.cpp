/*
 * Turns a string of bytes into a configuration and a run of audio buffers, steps both cores over
 * it in lockstep and puts the first disagreement into words. KeysOf chooses the settings from the
 * head bytes, MakeFrame renders each buffer's sound, and Scripted plays the model, so the score
 * comes from the input. Normal brings both event types to the common Seen for Compare; where the
 * events agree, a check of the remaining state follows. SessionLikeInput writes the same byte
 * layout from a seed, so it and FirstDifference must change together.
 */
#include "fuzz/segmenter_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "audio/segmenter_core.h"
#include "common/config_values.h"
#include "fuzz/legacy_segmenter_core.h"
#include "segmenter_streams.h"

namespace kova::fuzz {
namespace {

// Byte 0 holds the configuration choice and, in its top bit, the override flag. Bytes 1 to 4 are
// the seed of a random configuration, bytes 1 to 3 the overrides, and byte 4 is also the first
// ring position.
constexpr std::size_t kHeadBytes = 5;
constexpr std::size_t kBytesPerBuffer = 3;

// The score comes from the script; what the model was given is kept as a
// checksum, so a core that raises its input differently shows.
class Scripted : public VadScorer {
public:
    float Predict(const float* frame) override {
        // Each sample is weighted by its place, so swapped samples change the sum as scaled ones
        // do: 1, 2 gives 5 and 2, 1 gives 4. The sum covers one buffer and the next overwrites it,
        // which is why it is compared after every step.
        double sum = 0.0;
        for (std::size_t i = 0; i < kBufferSamples; ++i) sum += static_cast<double>(frame[i]) * static_cast<double>(i + 1);
        heard = sum;
        ++predictions;
        return next;
    }
    void ResetState() override { ++resets; }
    float next = 0.0f;
    double heard = 0.0;
    int64_t predictions = 0;
    int64_t resets = 0;
};

// A rule's key with the range the random configurations draw from (inside
// the range the reader accepts).
struct KeyRange {
    const char* key;
    double low, high;
    bool whole;  // milliseconds: drawn in whole buffers
};

// RandomKeys draws in this order from one generator, so adding, removing or moving a row changes
// the configuration a given seed stands for.
constexpr KeyRange kRanges[] = {
    {"vad_energy_th", 0.0, 6.0, false},
    {"vad_min_silence_duration_msec", 0.0, 1500.0, true},
    {"vad_min_speech_duration_msec", 0.0, 800.0, true},
    {"vad_floor_window_msec", 50.0, 5000.0, true},
    {"vad_floor_start_rise", 0.0, 3.0, false},
    {"vad_floor_end_margin", 0.0, 3.0, false},
    {"vad_floor_end_silence_msec", 50.0, 1000.0, true},
    {"vad_floor_end_quiet_msec", 50.0, 1000.0, true},
    {"vad_floor_audible_rise", 0.0, 6.0, false},
    {"vad_floor_min_peak_rise", 0.0, 3.0, false},
    {"vad_floor_end_cap", 0.0, 8.0, false},
    {"vad_floor_restart_rise", 0.0, 3.0, false},
    {"vad_energy_rise_window_msec", 300.0, 1000.0, true},
    {"vad_max_tone_share", 0.01, 1.0, false},
    {"vad_max_tone_glide_hz", 0.1, 50.0, false},
    {"vad_lead_in_msec", 500.0, 1000.0, true},
    {"vad_model_target_energy", 0.0, 21.0, false},
    {"vad_model_max_gain", 1.0, 100.0, false},
    {"vad_return_valley_msec", 50.0, 2000.0, true},
    {"vad_return_depth", 0.0, 4.0, false},
    {"vad_return_rise", 0.0, 4.0, false},
};

const Json& Shipped() {
    static const Json keys = quality::ShippedKeys(KOVA_SHIPPED_CONFIG);
    return keys;
}

// The shipped keys, each rule's group kept or left out and each value kept
// or drawn within its range, from seed.
Json RandomKeys(uint32_t seed) {
    // The same seed gives the same configuration only with the same standard library: the
    // generator's sequence is fixed by the standard, the way uniform_real_distribution uses it is
    // not.
    std::mt19937 random(seed);
    Json keys = Shipped();
    for (const quality::RuleOff& rule : quality::RulesOff()) {
        if (random() % 4 == 0) {
            for (const char* key : rule.keys) keys.erase(key);
        }
    }
    for (const KeyRange& range : kRanges) {
        // A key that went out with its rule stays out, and uses up no random number because the
        // test stops there. Of those present, about half keep the shipped value.
        if (!keys.contains(range.key) || random() % 2 == 0) continue;
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        double value = range.low + u * (range.high - range.low);
        // To the nearest 50 ms: 0.33 of the way from 0 to 1500 is 495, or 9.9 steps, which becomes
        // 500. The ranges drawn this way end on multiples of 50, so rounding cannot leave them.
        if (range.whole) value = std::round(value / 50.0) * 50.0;
        keys[range.key] = value;
    }
    if (keys.contains("vad_min_speech_from_onset")) keys["vad_min_speech_from_onset"] = random() % 2 == 0;
    return keys;
}

}  // namespace

// The three beyond the single rules are the shipped keys (choice 0), a random set (one past the
// last rule) and the default keys (the last). KeysOf takes its cases in this order, so a choice
// added here needs a branch there.
int ConfigurationChoices() { return static_cast<int>(quality::RulesOff().size()) + 3; }

namespace {

// The configuration the input's first bytes choose.
Json KeysOf(const uint8_t* data) {
    const std::vector<quality::RuleOff>& rules = quality::RulesOff();
    // With eight rules there would be 11 choices, and low bits of 25 would pick 25 % 11 = 3, the
    // third rule off.
    const std::size_t choice = (data[0] & 0x7f) % static_cast<std::size_t>(ConfigurationChoices());
    Json keys;
    if (choice == 0) {
        keys = Shipped();
    } else if (choice <= rules.size()) {
        keys = Shipped();
        for (const char* key : rules[choice - 1].keys) keys.erase(key);
    } else if (choice == rules.size() + 1) {
        uint32_t seed = 0;
        std::memcpy(&seed, data + 1, sizeof seed);
        // Returns past the override step below, which would reuse the seed's own bytes as
        // settings.
        return RandomKeys(seed);
    } else {
        keys = quality::DefaultKeys();
    }
    // The durations come in 10 ms steps up to 2550, so they need not be whole buffers. Bytes 48,
    // 50 and 20 give 3.0, 500 ms and 200 ms.
    if (data[0] & 0x80) {
        keys["vad_energy_th"] = data[1] / 16.0;
        keys["vad_min_silence_duration_msec"] = data[2] * 10;
        keys["vad_min_speech_duration_msec"] = data[3] * 10;
    }
    return keys;
}

// The sound byte's frame: its top two bits choose a steady tone, a voice
// whose pitch moves from buffer to buffer, or silence (the last also ends
// the utterance as push-to-talk does); the rest the pitch.
void MakeFrame(uint8_t sound, std::size_t n, float* frame) {
    // Kinds 1 and 3 both run on to the voice at the end; kind 3 differs in FirstDifference, where
    // an odd pitch also calls EndNow.
    const int kind = sound >> 6;
    const float pitch = static_cast<float>(sound & 0x3f);
    if (kind == 2) {
        std::memset(frame, 0, kBufferSamples * sizeof(float));
        return;
    }
    constexpr float kTwoPi = 6.2831853f;
    const float step = kTwoPi / static_cast<float>(kSampleRate);
    if (kind == 0) {
        const float hz = 300.0f + pitch * 70.0f;
        for (std::size_t j = 0; j < kBufferSamples; ++j) frame[j] = 0.3f * std::sin(hz * step * static_cast<float>(j));
        return;
    }
    // The last term moves the pitch with the buffer number even when the sound byte stays the
    // same: it adds 0, 37, 13 and 50 Hz for buffers 0 to 3, so neighbours differ by 37 Hz up or 24
    // Hz down.
    const float hz = 90.0f + pitch * 4.0f + static_cast<float>((n * 37) % 61);
    // Seeded from the buffer number and the sound byte alone, so an input replays with the same
    // samples. The top 24 bits, scaled to 0 to 1 and centred, make a noise of at most 0.01 either
    // way.
    uint32_t noise = static_cast<uint32_t>(n * 2654435761u) ^ sound;
    for (std::size_t j = 0; j < kBufferSamples; ++j) {
        noise = noise * 1664525u + 1013904223u;
        const float t = hz * step * static_cast<float>(j);
        frame[j] = 0.2f * std::sin(t) + 0.1f * std::sin(2.0f * t) + 0.05f * std::sin(3.0f * t) +
                   0.02f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
    }
}

// What both cores' events are compared by: the reason as the recorded
// streams name it, and only the values the reason carries.
struct Seen {
    // Values the reason does not carry stay at these zeros on both sides, so a difference in them
    // is not reported.
    int kind = 0;
    std::string reason;
    int32_t startX = 0, endX = 0, movedFrom = 0, returnedAt = 0;
    float score = 0, previousSmoothed = 0, smoothed = 0;
    double toneShare = 0;
    float glideHz = 0, peakRise = 0, minPeakRise = 0;

    bool operator==(const Seen& o) const {
        return kind == o.kind && reason == o.reason && startX == o.startX && endX == o.endX &&
               movedFrom == o.movedFrom && returnedAt == o.returnedAt && Same(score, o.score) &&
               Same(previousSmoothed, o.previousSmoothed) && Same(smoothed, o.smoothed) &&
               std::memcmp(&toneShare, &o.toneShare, sizeof toneShare) == 0 && Same(glideHz, o.glideHz) &&
               Same(peakRise, o.peakRise) && Same(minPeakRise, o.minPeakRise);
    }
    // By bits, not by value: a NaN equals itself when the bits match, and 0.0 differs from -0.0.
    // With == a NaN in both cores would show as a difference.
    static bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    std::string Text() const {
        char text[400];
        std::snprintf(text, sizeof text,
                      "kind %d reason %s start %d end %d moved %d returned %d score %a energy (%a, %a) tone %a "
                      "glide %a peak %a/%a",
                      kind, reason.c_str(), startX, endX, movedFrom, returnedAt, static_cast<double>(score),
                      static_cast<double>(previousSmoothed), static_cast<double>(smoothed), toneShare,
                      static_cast<double>(glideHz), static_cast<double>(peakRise), static_cast<double>(minPeakRise));
        return text;
    }
};

template <typename Event>
Seen Common(const Event& e) {
    Seen s;
    // Kinds are compared by number, so the two SegmentKind enums have to list them in the same
    // order.
    s.kind = static_cast<int>(e.kind);
    s.startX = e.startX;
    s.endX = e.endX;
    s.movedFrom = e.movedFrom;
    s.returnedAt = e.returnedAt;
    s.score = e.score;
    s.previousSmoothed = e.previousSmoothed;
    s.smoothed = e.smoothed;
    return s;
}

Seen Normal(const legacy::SegmentEvent& e) {
    Seen s = Common(e);
    using R = legacy::DropReason;
    switch (e.reason) {
        case R::None: s.reason = "none"; break;
        case R::TooShort: s.reason = "short"; break;
        case R::Tone:
            // The legacy core has one reason for both tone rules and tells them apart by glideHz,
            // which is below 0 when the tone's share decided; the current core has ToneGlide for
            // the other case.
            if (e.glideHz >= 0.0f) {
                s.reason = "glide";
                s.glideHz = e.glideHz;
            } else {
                s.reason = "tone";
                s.toneShare = e.toneShare;
            }
            break;
        case R::QuieterThanRoom:
            s.reason = "quiet";
            s.peakRise = e.peakRise;
            s.minPeakRise = e.minPeakRise;
            break;
        case R::DeviceLost: s.reason = "lost"; break;
        case R::Stopped: s.reason = "stopped"; break;
        case R::Replaced: s.reason = "replaced"; break;
    }
    return s;
}

Seen Normal(const SegmentEvent& e) {
    Seen s = Common(e);
    using R = DropReason;
    // A reason without a case here leaves the name empty. A new one needs its text and just the
    // values it carries, in step with the overload above.
    switch (e.reason) {
        case R::None: s.reason = "none"; break;
        case R::TooShort: s.reason = "short"; break;
        case R::Tone:
            s.reason = "tone";
            s.toneShare = e.toneShare;
            break;
        case R::ToneGlide:
            s.reason = "glide";
            s.glideHz = e.glideHz;
            break;
        case R::QuieterThanRoom:
            s.reason = "quiet";
            s.peakRise = e.peakRise;
            s.minPeakRise = e.minPeakRise;
            break;
        case R::DeviceLost: s.reason = "lost"; break;
        case R::Stopped: s.reason = "stopped"; break;
        case R::Replaced: s.reason = "replaced"; break;
    }
    return s;
}

template <typename Events>
std::vector<Seen> NormalAll(const Events& events) {
    std::vector<Seen> out;
    for (const auto& e : events) out.push_back(Normal(e));
    return out;
}

std::string Compare(const char* what, std::size_t buffer, const legacy::StepEvents& a, const StepEvents& b) {
    const std::vector<Seen> before = NormalAll(a), now = NormalAll(b);
    if (before == now) return "";
    std::string line = std::string(what) + " at buffer " + std::to_string(buffer) + ": legacy [";
    for (const Seen& s : before) line += " " + s.Text();
    line += " ] current [";
    for (const Seen& s : now) line += " " + s.Text();
    return line + " ]";
}

}  // namespace

std::string FirstDifference(const uint8_t* data, std::size_t size) {
    // KeysOf reads as far as byte 4 without a check of its own, so shorter input stops here and
    // counts as agreement.
    if (size < kHeadBytes) return "";
    SegmentationSettings settings;
    try {
        Json keys = KeysOf(data);
        settings = ReadSegmentationSettings(keys, "comparison");
    } catch (const ConfigValueError&) {
        return "";
    }
    auto oldOwned = std::make_unique<Scripted>();
    auto newOwned = std::make_unique<Scripted>();
    // Taken before the pointers are moved into the cores. The scorers stay where they are on the
    // heap, so these references hold as long as the cores that own them.
    Scripted& oldScorer = *oldOwned;
    Scripted& newScorer = *newOwned;
    legacy::SegmenterCore before(std::move(oldOwned), kSpeechThreshold, settings);
    SegmenterCore now(std::move(newOwned), kSpeechThreshold, settings);

    // Everything outside the events that the cores' owners read.
    const auto state = [&](const char* what, std::size_t buffer) -> std::string {
        const legacy::SegmenterView a = before.LastStep();
        const SegmenterView b = now.LastStep();
        if (!Seen::Same(a.smoothed, b.smoothed) || !Seen::Same(a.floor, b.floor) || !Seen::Same(a.score, b.score)) {
            char text[200];
            std::snprintf(text, sizeof text, "last step (%a %a %a) against (%a %a %a)", static_cast<double>(a.smoothed),
                          static_cast<double>(a.floor), static_cast<double>(a.score), static_cast<double>(b.smoothed),
                          static_cast<double>(b.floor), static_cast<double>(b.score));
            return std::string(what) + " at buffer " + std::to_string(buffer) + ": " + text;
        }
        if (before.InSpeech() != now.InSpeech()) return std::string(what) + " at buffer " + std::to_string(buffer) + ": in speech";
        // The checksum covers just the last input, so the two counters are what show a call or
        // reset made by one core and not the other.
        if (oldScorer.predictions != newScorer.predictions || oldScorer.resets != newScorer.resets ||
            std::memcmp(&oldScorer.heard, &newScorer.heard, sizeof oldScorer.heard) != 0) {
            return std::string(what) + " at buffer " + std::to_string(buffer) + ": the model was given or reset differently";
        }
        return "";
    };

    float frame[kBufferSamples];
    int32_t k = data[4] % static_cast<int32_t>(kRingBuffers);
    std::size_t n = 0;
    for (std::size_t at = kHeadBytes; at + kBytesPerBuffer <= size; at += kBytesPerBuffer, ++n) {
        const uint8_t score = data[at], energy = data[at + 1], sound = data[at + 2];
        oldScorer.next = newScorer.next = static_cast<float>(score) / 255.0f;
        MakeFrame(sound, n, frame);
        // Seven bits in fifths, 0 to 25.4; the eighth bit is kept for telling the two
        // interruptions apart.
        const float e = static_cast<float>(energy & 0x7f) / 5.0f;
        std::string d = Compare("step", n, before.Step(frame, e, k), now.Step(frame, e, k));
        if (d.empty()) d = state("step", n);
        if (!d.empty()) return d;
        // Moved on before the host's operations, so that the 0 set after a stop is the position
        // the next buffer gets.
        k = RingPosition(k, -1);
        // Tested first, so a record that carries both this and an interruption's energy only ends
        // the utterance. Either way its buffer has been stepped already.
        if ((sound >> 6) == 3 && (sound & 1)) {
            d = Compare("end now", n, before.EndNow(), now.EndNow());
            if (d.empty()) d = state("end now", n);
        } else if ((energy & 0x7f) == 0x7f) {
            // The device lost (positions run on) or listening stopped
            // (positions start again at 0).
            const bool stopped = (energy & 0x80) != 0;
            d = Compare("interrupt", n, before.Interrupt(stopped ? legacy::DropReason::Stopped : legacy::DropReason::DeviceLost),
                        now.Interrupt(stopped ? DropReason::Stopped : DropReason::DeviceLost));
            if (d.empty()) d = state("interrupt", n);
            if (stopped) k = 0;
        }
        if (!d.empty()) return d;
    }
    return "";
}

std::vector<uint8_t> SessionLikeInput(uint32_t seed, std::size_t buffers) {
    std::mt19937 random(seed);
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<uint8_t> out(kHeadBytes);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    // Mostly the shipped configuration, each rule off, and random values;
    // rarely the bytes' own overrides.
    if (uniform(0, 7) != 0) out[0] &= 0x7f;
    if (uniform(0, 3) == 0) out[4] = 0;
    // Energies in the energy byte's units (a fifth of a log-energy unit).
    const int floor = uniform(20, 60);
    // (an energy byte of 0x7f or 0xff is an interruption: only the host's
    // operations below make one)
    const auto push = [&](int score, int energy, int sound) {
        out.push_back(static_cast<uint8_t>(std::clamp(score, 0, 255)));
        // Speech peaks at 60 + 35 = 95, well short of 0x7f, so what passes unclamped is an
        // interruption. A louder run added below must stay under 0x7f too.
        out.push_back(static_cast<uint8_t>(energy >= 0x7f ? energy : std::clamp(energy, 0, 0x7e)));
        out.push_back(static_cast<uint8_t>(sound));
    };
    std::size_t made = 0;
    // The count is checked between runs, not within them, so the last run may carry the result
    // past the number asked for.
    while (made < buffers) {
        const int kind = uniform(0, 11);
        int length = uniform(1, 40);
        const int pitch = uniform(0, 63);
        for (int i = 0; i < length; ++i, ++made) {
            const int jitter = uniform(-4, 4);
            switch (kind) {
                case 0: case 1: case 2:  // silence: the room's floor, a low score
                    push(uniform(0, 60), floor + jitter, uniform(0, 3) == 0 ? 0x80 : 0x40 | pitch);
                    break;
                case 3: case 4:  // the speaker: well above the floor, a high score, dips between words
                    push(uniform(0, 9) == 0 ? uniform(60, 140) : uniform(150, 255),
                         floor + uniform(10, 35) + (i % 7 == 0 ? -8 : 0), 0x40 | pitch);
                    break;
                case 5:  // others talking below the speaker: a middling score, a little above the floor
                    push(uniform(110, 220), floor + uniform(0, 8), 0x40 | pitch);
                    break;
                case 6:  // a tone: steady pitch, loud, scored as speech
                    push(uniform(140, 255), floor + uniform(15, 25), pitch);
                    break;
                case 7:  // the hysteresis band between the end limit and the threshold
                    push(uniform(89, 128), floor + uniform(-2, 20), 0x40 | pitch);
                    break;
                case 8:  // a long talk, past the longest utterance
                    if (i == 0) length = uniform(300, 450);
                    push(uniform(140, 255), floor + uniform(8, 30), 0x40 | pitch);
                    break;
                case 9: {  // the speaker, a valley of others, the speaker back slowly or at once
                    if (i == 0) length = 3 * 20 + uniform(0, 16);
                    const int phase = i < 20 ? 0 : i < 40 ? 1 : 2;
                    // Matters from buffer 40 on; before that it is negative and unused. With pitch
                    // % 16 at 3 it runs 0, 1, 2, 3 and the level climbs by 0, 5, 10 and 15 above
                    // floor + 8, then holds.
                    const int ramp = std::min(i - 40, pitch % 16);
                    const int level = phase == 0 ? floor + 28 : phase == 1 ? floor + uniform(2, 6)
                                                                           : floor + 8 + ramp * 20 / (1 + pitch % 16);
                    push(uniform(140, 255), level + jitter / 2, 0x40 | pitch);
                    break;
                }
                case 10:  // anything
                    // The upper limits leave out the host's operations: 0x7e is just below an
                    // interruption and 0xbf is the last sound byte before kind 3.
                    push(uniform(0, 255), uniform(0, 0x7e), uniform(0, 0xbf));
                    break;
                default:  // the host's operations, rarely
                    if (uniform(0, 2) == 0) {
                        // 0xc1 is kind 3 with the low bit set, the pair FirstDifference looks for.
                        push(uniform(0, 255), floor + jitter, 0xc1);  // push-to-talk's end
                    } else {
                        push(uniform(0, 255), 0x7f | (uniform(0, 1) << 7), 0x40 | pitch);  // lost or stopped
                    }
                    length = 1;
                    break;
            }
        }
    }
    return out;
}

}  // namespace kova::fuzz
