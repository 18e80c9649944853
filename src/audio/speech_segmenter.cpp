#include "audio/speech_segmenter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kova {
namespace {

constexpr int32_t kRing = static_cast<int32_t>(kRingBuffers);
constexpr uint32_t kWindowSamples = static_cast<uint32_t>(kBufferSamples);
constexpr uint32_t kSamplesPerMs = kSampleRate / 1000;
// Warm-up ends at the first step above this position: the energy rings need
// six buffers behind the first scored one, and the score ring four.
constexpr int32_t kWarmUpLastPosition = 20;

constexpr int32_t At(int32_t k, int32_t back) { return ((k - back) % kRing + kRing) % kRing; }

}  // namespace

SpeechSegmenter::SpeechSegmenter(std::unique_ptr<VadScorer> scorer, const Messages& out, float threshold,
                                 float energyThreshold, int minSilenceMs, int minSpeechMs, FloorRules floorRules,
                                 SpeechRules speechRules)
    : scorer(std::move(scorer)),
      out(out),
      threshold(threshold),
      energyThreshold(energyThreshold),
      minSilenceSamples(static_cast<uint32_t>(minSilenceMs) * kSamplesPerMs),
      minSpeechSamples(static_cast<uint32_t>(minSpeechMs) * kSamplesPerMs),
      floorRules(floorRules),
      speechRules(speechRules) {}

float ModelInputGain(float loudestEnergy, const SpeechRules& rules) {
    if (rules.modelTargetEnergy < 0.0f) return 1.0f;
    // Energy is the log of a mean square: half of the difference is the
    // log of an amplitude ratio.
    const double gain = std::exp((static_cast<double>(rules.modelTargetEnergy) - loudestEnergy) / 2.0);
    return static_cast<float>(std::clamp(gain, 1.0, static_cast<double>(std::max(1.0f, rules.modelMaxGain))));
}

// The median smoothed energy of the floorBuffers buffers before k: a room's
// own level, which speech of the person at the microphone stands above.
// Only buffers whose six-buffer smoothing held audio of this recording count:
// right after listening starts the window would otherwise reach back over
// the empty ring, and a floor dragged down by it lets a room already full of
// talk start an utterance.
float SpeechSegmenter::FloorBefore(int32_t k) const {
    const int32_t n = std::min(floorRules.floorBuffers, std::max(1, buffersFed - 6));
    float window[kMaxFloorBuffers];
    for (int32_t i = 0; i < n; ++i) window[i] = smoothedRing[At(k, i + 1)];
    std::nth_element(window, window + n / 2, window + n);
    return window[n / 2];
}

SegmenterView SpeechSegmenter::LastStep() const {
    SegmenterView v = lastStep;
    if (lastScored && floorRules.floorBuffers > 0) v.floor = FloorBefore(lastK);
    return v;
}

// The smoothed energy a start's rise counts from.
float SpeechSegmenter::RiseBase(int32_t k) const {
    const int32_t window = speechRules.riseWindowBuffers;
    if (window <= 0) return smoothedRing[At(k, 6)];
    float lowest = smoothedRing[At(k, 1)];
    for (int32_t back = 2; back <= window; ++back) lowest = std::min(lowest, smoothedRing[At(k, back)]);
    return lowest;
}

// The buffer at k as the model is to hear it: as recorded, or raised to the
// level the loudest buffer of the last kLevelWindowBuffers sets.
const float* SpeechSegmenter::Heard(const float* frame, int32_t k) {
    if (speechRules.modelTargetEnergy < 0.0f) return frame;
    float loudest = energyRing[k];
    const int32_t n = std::min(buffersFed, kLevelWindowBuffers);
    for (int32_t back = 1; back < n; ++back) loudest = std::max(loudest, energyRing[At(k, back)]);
    const float gain = ModelInputGain(loudest, speechRules);
    for (std::size_t i = 0; i < kBufferSamples; ++i) heard[i] = frame[i] * gain;
    return heard;
}

// How many buffers before k the start is moved back so that its lead-in
// begins at the quietest buffer of the lead-in window.
int32_t SpeechSegmenter::ExtraLeadIn(int32_t k) const {
    const int32_t window = std::min(speechRules.leadInBuffers, kMaxLeadInBuffers);
    if (window <= kLeadInBuffers) return 0;
    int32_t quietest = kLeadInBuffers;
    for (int32_t back = kLeadInBuffers + 1; back <= window; ++back) {
        if (energyRing[At(k, back)] < energyRing[At(k, quietest)]) quietest = back;
    }
    // Only when the fixed lead-in's first buffer had already risen as far
    // as a start needs was the speech under way before it; a room's own
    // ups and downs reach back no further.
    const float riseBefore = smoothedRing[At(k, kLeadInBuffers)] - smoothedRing[At(k, quietest)];
    return riseBefore > energyThreshold ? quietest - kLeadInBuffers : 0;
}

// How many buffers right before k scored as speech (not below the silence
// limit), within the lead-in and the buffers scored since the last reset.
uint32_t SpeechSegmenter::OnsetBuffersBefore(int32_t k) const {
    const uint32_t scored = sampleCount / kWindowSamples - 1;
    uint32_t n = 0;
    while (n + 1 < static_cast<uint32_t>(kLeadInBuffers) && n < scored &&
           static_cast<double>(scoreRing[At(k, static_cast<int32_t>(n) + 1)]) >= static_cast<double>(threshold) - 0.15) {
        ++n;
    }
    return n;
}

void SpeechSegmenter::Step(const float* frame, float energy, int32_t k) {
    std::lock_guard<std::mutex> lock(stepMutex);

    if (buffersFed < kRing) ++buffersFed;
    energyRing[k] = energy;
    float sum = 0.0f;
    for (int32_t back = 5; back >= 0; --back) sum += energyRing[At(k, back)];
    const float smoothed = sum / 6.0f;
    smoothedRing[k] = smoothed;

    lastStep = {smoothed, 0.0f, 0.0f};
    lastK = k;
    lastScored = false;
    if (warmingUp) {
        if (k > kWarmUpLastPosition) warmingUp = false;
        return;
    }

    const float previousSmoothed = smoothedRing[At(k, 6)];
    const float p = scorer->Predict(Heard(frame, k));
    scoreRing[k] = p;
    const float average = (((scoreRing[At(k, 3)] + scoreRing[At(k, 2)]) + scoreRing[At(k, 1)]) + scoreRing[k]) * 0.25f;
    sampleCount += kWindowSamples;

    const bool toneOn = speechRules.maxToneShare >= 0.0f;
    if (toneOn) {
        toneRing[k] = toneMeter.Measure(frame);
        if (inSpeech) CountTone(k);
    }

    const bool floorOn = floorRules.floorBuffers > 0;
    if (inSpeech) utterancePeak = std::max(utterancePeak, smoothed);
    // Others talking keep the score up after the speaker stopped; the
    // energy falling back to the room's floor still ends the utterance.
    const bool backAtFloor =
        floorOn && inSpeech && floorRules.endMargin >= 0.0f && smoothed <= endFloor + floorRules.endMargin;
    if (p >= threshold && silenceStart != 0 && !backAtFloor) silenceStart = 0;

    const float riseBase = RiseBase(k);
    const float risen = riseBase + energyThreshold;
    lastScored = true;
    lastStep.score = p;
    // The floor, a median over its window, is taken only where a start is
    // possible; a trace asks for it through LastStep.
    const bool mayStart = average >= threshold && !inSpeech && smoothed > risen;
    const float floor = mayStart && floorOn ? FloorBefore(k) : 0.0f;
    const bool aboveFloor = !floorOn || floorRules.startRise < 0.0f || smoothed >= floor + floorRules.startRise;
    if (mayStart && aboveFloor) {
        utteranceFloor = floor;
        endFloor = floorRules.endFloorCap >= 0.0f ? std::min(floor, riseBase + floorRules.endFloorCap) : floor;
        utterancePeak = smoothed;
        floorRun = 0;
        if (state == UtteranceEnded && !taken) {
            // The recogniser is still busy with an earlier utterance and has
            // not taken this one: it is about to be replaced. Say so.
            std::snprintf(messageText, sizeof messageText,
                          "KOVA: ** utterance startX=%d, endX=%d lost: recognition was still busy", startX.load(),
                          endX.load());
            out.Record(Stream::Err, messageText);
        }
        inSpeech = true;
        speechStart = sampleCount - kWindowSamples;
        startK = k;
        startSample = speechStart;
        if (speechRules.fromOnset) speechStart -= OnsetBuffersBefore(k) * kWindowSamples;
        if (toneOn) {
            // The four buffers whose average started it.
            utteranceTone = utteranceTotal = 0.0;
            for (int32_t back = 3; back >= 0; --back) CountTone(At(k, back));
        }
        startX = At(k, ExtraLeadIn(k));
        ++startCount;
        state = SpeechStarted;
        Announce("KOVA: VAD startX=%d, output=%.3f, energy (%.3f, %.3f)", startX.load(), p, previousSmoothed,
                 smoothed);
        if (wake) wake->Set();  // after the line, so it comes before anything the worker prints
    }

    // The limit is taken in double precision: the float nearest 0.35 lies
    // just below 0.5 - 0.15 and times a silence, the next one up does not.
    if (inSpeech && (static_cast<double>(p) < static_cast<double>(threshold) - 0.15 || backAtFloor)) {
        if (silenceStart == 0) silenceStart = sampleCount;
        if (sampleCount - silenceStart >= minSilenceSamples) {
            speechEnd = silenceStart;
            End(k, p, previousSmoothed, smoothed);
            return;
        }
    }

    // The speech ended where the run back at the floor began.
    if (inSpeech && floorRules.endSilenceBuffers > 0) {
        floorRun = backAtFloor && p < threshold ? floorRun + 1 : 0;
        if (floorRun >= floorRules.endSilenceBuffers) {
            speechEnd = sampleCount - static_cast<uint32_t>(floorRun - 1) * kWindowSamples;
            End(k, p, previousSmoothed, smoothed);
            return;
        }
    }

    // Ended here as if the silence had come, so the utterance with its
    // lead-in is at most kMaxUtteranceBuffers long and never wraps.
    const int32_t first = At(startX.load(), kLeadInBuffers);
    if (inSpeech && At(k, first) >= kMaxUtteranceBuffers) {
        speechEnd = sampleCount;
        End(k, p, previousSmoothed, smoothed);
    }
}

void SpeechSegmenter::End(int32_t k, float p, float previousSmoothed, float smoothed) {
    silenceStart = 0;
    inSpeech = false;
    const bool longEnough = speechEnd - speechStart > minSpeechSamples;
    if (longEnough && !SoundsLikeABeep(k) && !StoodTooLittleAboveTheFloor(k)) {
        // After a capture restart in mid-utterance the ring positions start
        // again at 0 and the span can jump past the cut: keep the last
        // kMaxUtteranceBuffers buffers, so the saved utterance never wraps.
        if (At(k, At(startX.load(), kLeadInBuffers)) > kMaxUtteranceBuffers) {
            startX = At(k, kMaxUtteranceBuffers - kLeadInBuffers);
        }
        StartAgainAfterQuieterTalk(k);
        endX = k;
        taken = false;
        state = UtteranceEnded;
        Announce("KOVA: VAD endX=%d, output=%.3f, energy (%.3f, %.3f)", k, p, previousSmoothed, smoothed);
        if (wake) wake->Set();
    } else {
        if (!longEnough) out.Write(Stream::Out, "** VAD too short speech duration \n");
        state = Idle;
        startX = 0;
        endX = -1;
        if (wake) wake->Set();  // the worker ends what it announced
    }
}

void SpeechSegmenter::CountTone(int32_t k) {
    utteranceTone += static_cast<double>(toneRing[k].tone);
    utteranceTotal += static_cast<double>(toneRing[k].total);
}

// Whether the speech of the utterance ending at k was too much one steady
// tone for a voice; says so when it was.
bool SpeechSegmenter::SoundsLikeABeep(int32_t k) {
    if (speechRules.maxToneShare < 0.0f || !(utteranceTotal > 0.0)) return false;
    const double share = utteranceTone / utteranceTotal;
    if (!(share > static_cast<double>(speechRules.maxToneShare))) return false;
    std::snprintf(messageText, sizeof messageText,
                  "KOVA: ** utterance startX=%d, endX=%d not sent: %.0f %% of its energy is a steady tone above "
                  "%.0f Hz, as in a beep or an alarm, not a voice",
                  startX.load(), k, share * 100.0, static_cast<double>(kToneBandHz));
    out.Record(Stream::Err, messageText);
    return true;
}

// Whether the utterance ending at k never stood the minimum peak rise above
// the floor taken at its start; says so when it did not.
bool SpeechSegmenter::StoodTooLittleAboveTheFloor(int32_t k) {
    if (floorRules.floorBuffers <= 0 || floorRules.startRise < 0.0f || floorRules.minPeakRise < 0.0f) return false;
    const float rise = utterancePeak - utteranceFloor;
    if (!(rise < floorRules.minPeakRise)) return false;
    std::snprintf(messageText, sizeof messageText,
                  "KOVA: ** utterance startX=%d, endX=%d not sent: at its loudest it stood only %.2f above the "
                  "room's floor (less than %.2f), as others talking behind the speaker do",
                  startX.load(), k, static_cast<double>(rise), static_cast<double>(floorRules.minPeakRise));
    out.Record(Stream::Err, messageText);
    return true;
}

// Moves the start of the utterance ending at k to the latest rise, after a
// dip back to the floor, whose peak stood the restart rise above all that
// came before it; says so when it moves.
void SpeechSegmenter::StartAgainAfterQuieterTalk(int32_t k) {
    if (floorRules.floorBuffers <= 0 || floorRules.endMargin < 0.0f || floorRules.restartRise < 0.0f) return;
    const int32_t n = At(k, startK) + 1;  // the start buffer to k
    if (n < 3 || n > kMaxUtteranceBuffers) return;
    // The loudest from each buffer to the end of the speech.
    float after[kMaxUtteranceBuffers];
    const int32_t spoken = std::max<int32_t>(1, static_cast<int32_t>((speechEnd - startSample) / kWindowSamples));
    const int32_t last = std::min(n, spoken) - 1;
    after[last] = smoothedRing[At(startK, -last)];
    for (int32_t i = last - 1; i >= 0; --i) after[i] = std::max(after[i + 1], smoothedRing[At(startK, -i)]);

    const float atFloor = endFloor + floorRules.endMargin;
    const uint32_t minBuffers = minSpeechSamples / kWindowSamples;
    float before = smoothedRing[startK];
    int32_t restart = 0;
    bool dipped = false;
    for (int32_t i = 1; i <= last; ++i) {
        const float e = smoothedRing[At(startK, -i)];
        if (e <= atFloor) {
            dipped = true;
        } else if (dipped) {
            dipped = false;
            if (static_cast<uint32_t>(last - i + 1) > minBuffers && after[i] - before >= floorRules.restartRise) {
                restart = i;
            }
        }
        before = std::max(before, e);
    }
    if (restart == 0) return;
    // Only ever later: after a capture restart the start may already have
    // been moved up to the 380-buffer cut.
    const int32_t from = startX.load();
    const int32_t to = At(startK, -restart);
    if (At(k, to) >= At(k, from)) return;
    startX = to;
    std::snprintf(messageText, sizeof messageText,
                  "KOVA: VAD startX=%d (was %d): the quieter talk before it, back at the room's floor between, "
                  "is left out",
                  startX.load(), from);
    out.Record(Stream::Err, messageText);
}

void SpeechSegmenter::Announce(const char* format, int32_t k, float p, float previousSmoothed, float smoothed) {
    std::snprintf(messageText, sizeof messageText, format, k, static_cast<double>(p),
                  static_cast<double>(previousSmoothed), static_cast<double>(smoothed));
    out.Record(Stream::Err, messageText);
}

void SpeechSegmenter::DeviceInterrupted() {
    std::lock_guard<std::mutex> lock(stepMutex);
    if (inSpeech) {
        std::snprintf(messageText, sizeof messageText,
                      "KOVA: ** utterance from startX=%d dropped: the recording device was lost", startX.load());
        out.Record(Stream::Err, messageText);
        inSpeech = false;
        if (state == SpeechStarted) {
            state = Idle;
            startX = 0;
            endX = -1;
            if (wake) wake->Set();  // the worker ends what it announced
        }
    }
    silenceStart = 0;
    warmingUp = true;
    buffersFed = 0;
    toneMeter.Reset();
    scorer->ResetState();
}

void SpeechSegmenter::Reset() {
    std::lock_guard<std::mutex> lock(stepMutex);
    ResetLocked();
}

UtteranceSpan SpeechSegmenter::TakeUtterance() {
    std::lock_guard<std::mutex> lock(stepMutex);
    taken = true;
    return {startX.load(), endX.load()};
}

void SpeechSegmenter::FinishUtterance() {
    std::lock_guard<std::mutex> lock(stepMutex);
    const bool newSpeech = inSpeech || state == SpeechStarted || (state == UtteranceEnded && !taken);
    if (newSpeech) return;  // processed next; its model state runs on
    ResetLocked();
}

void SpeechSegmenter::ResetLocked() {
    scorer->ResetState();
    inSpeech = false;
    silenceStart = 0;
    sampleCount = 0;
    state = Idle;
    startX = 0;
    endX = -1;
}

}  // namespace kova
