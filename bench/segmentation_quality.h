#pragma once
// Runs the speech segmenter with the real model straight over a session
// (a WAV file and its truth: one "START END" line in seconds per command),
// without pacing, and measures how its utterances cover the commands. Used
// by the segmentation quality tool and by the test that holds its floors.
#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "audio/buffer_analysis.h"
#include "audio/onnx_vad_model.h"
#include "audio/segmentation_settings.h"
#include "audio/segmenter_core.h"
#include "common/audio_format.h"
#include "common/json.h"
#include "common/wav_file.h"

namespace kova::quality {

// The segmentation values a run uses: exactly what the engine reads from a
// configuration document.
using Params = SegmentationSettings;

// The tool's starting values, before a configuration or options: the
// score-and-rise rule alone.
inline Json DefaultKeys() {
    return Json{{"vad_energy_th", 3.0}, {"vad_min_silence_duration_msec", 500}, {"vad_min_speech_duration_msec", 250}};
}

// The segmentation values of a configuration document, read as the engine
// reads them (the same ranges and error lines); source names the document.
inline Params ParamsFromConfig(Json keys, const std::string& source) { return ReadSegmentationSettings(keys, source); }

struct Span {
    double start, end;  // seconds
};

// An utterance the segmenter started and then did not send, and why.
struct DroppedSpan {
    double start, end;  // seconds
    DropReason reason;
};

// What the segmenter saw at one scored buffer, for pictures.
struct TraceRow {
    double time;  // seconds, the buffer's end
    float smoothed, floor, score;
    float energy;  // the buffer's own log energy, unsmoothed
};

struct SessionResult {
    std::string name;
    int commands = 0;
    int found = 0;      // at least 95 % of the command in one utterance that holds no other
                        // command
    int noCommand = 0;  // utterances that hold at least half of no command
    int utterances = 0;
    // Why the commands not found were missed, each counted once:
    int split = 0;    // in two or more utterances (at least a tenth of it in each)
    int merged = 0;   // whole in one utterance, but that one holds another command too
    int cutShort = 0;  // in one utterance, but less than 95 % of it
    int dropped = 0;  // in no utterance (less than a tenth of it anywhere)
    double longest = 0;
    double longestOverCommand = 0;  // the most a finding utterance outlasts its command
    double medianStartOffset = 0;   // utterance start minus command start, found commands
    double medianEndOffset = 0;
    std::vector<double> endOffsets;  // utterance end minus command end, found commands
    std::vector<Span> truth, cut;
    std::vector<DroppedSpan> notSent;  // started, then not sent
};

inline double Overlap(const Span& a, const Span& b) {
    return std::max(0.0, std::min(a.end, b.end) - std::max(a.start, b.start));
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The model's scores over one session, kept for runs with other values. The
// recurrent state holds only what the model saw since its last reset, and
// the segmenter scores every buffer from a reset on, so a score is known by
// the buffer of that reset and the buffer scored. A run that resets where an
// earlier one did reads the scores back; where it parts ways, the model runs
// again from that reset. The figures are the same as without it. With the
// model's input level rule the model hears each buffer raised by the gain
// the segmenter gives it (the loudest of the last kLevelWindowBuffers
// buffers from the session's start sets it), and the scores are kept per
// target and largest gain.
class SessionScores {
public:
    SessionScores(const std::string& model, std::vector<int16_t> samples)
        : model(model), samples(std::move(samples)) {}

    const std::vector<int16_t>& Samples() const { return samples; }

    float Score(std::size_t resetAt, std::size_t buffer, const std::optional<ModelLevelRule>& rules) {
        const Level level = LevelOf(rules);
        const auto k = known.find({level, resetAt, buffer});
        if (k != known.end()) return k->second;
        if (modelReset != resetAt || modelNext > buffer || modelLevel != level) {
            model.ResetState();
            modelReset = resetAt;
            modelNext = resetAt;
            modelLevel = level;
        }
        const std::vector<float>& gains = Gains(level, rules);
        float frame[kBufferSamples];
        float p = 0.0f;
        for (; modelNext <= buffer; ++modelNext) {
            ToFrame(samples.data() + modelNext * kBufferSamples, frame);
            for (float& f : frame) f *= gains[modelNext];
            p = model.Predict(frame);
            known[{level, resetAt, modelNext}] = p;
        }
        return p;
    }

private:
    using Level = std::pair<float, float>;  // target (-1: off) and largest gain

    static Level LevelOf(const std::optional<ModelLevelRule>& rule) {
        return rule ? Level{rule->targetEnergy, rule->maxGain} : Level{-1.0f, kDefaultModelMaxGain};
    }

    // Each buffer's gain at the rules' level, as the segmenter works it out.
    const std::vector<float>& Gains(const Level& level, const std::optional<ModelLevelRule>& rules) {
        auto found = gains.find(level);
        if (found != gains.end()) return found->second;
        const std::size_t n = samples.size() / kBufferSamples;
        std::vector<float> energy(n), out(n);
        for (std::size_t i = 0; i < n; ++i) energy[i] = BufferEnergy(samples.data() + i * kBufferSamples);
        const std::size_t window = static_cast<std::size_t>(kLevelWindowBuffers);
        for (std::size_t i = 0; i < n; ++i) {
            float loudest = energy[i];
            for (std::size_t j = i + 1 > window ? i + 1 - window : 0; j < i; ++j) loudest = std::max(loudest, energy[j]);
            out[i] = ModelInputGain(loudest, rules);
        }
        return gains.emplace(level, std::move(out)).first->second;
    }

    OnnxVadModel model;
    std::vector<int16_t> samples;
    std::map<std::tuple<Level, std::size_t, std::size_t>, float> known;
    std::map<Level, std::vector<float>> gains;
    Level modelLevel{-1.0f, 0.0f};
    // The model's own state: the buffers modelReset..modelNext-1 since its
    // reset (none yet).
    std::size_t modelReset = static_cast<std::size_t>(-1);
    std::size_t modelNext = 0;
};

// The segmenter's model, answered from a session's scores: told which
// buffer comes next, it asks for that buffer's score since its last reset.
class RememberedScorer : public VadScorer {
public:
    RememberedScorer(SessionScores& scores, const std::optional<ModelLevelRule>& rules) : scores(scores), rules(rules) {}
    void At(std::size_t buffer) { position = buffer; }
    float Predict(const float*) override {
        if (reset) {
            resetAt = position;
            reset = false;
        }
        return scores.Score(resetAt, position, rules);
    }
    void ResetState() override { reset = true; }

private:
    SessionScores& scores;
    const std::optional<ModelLevelRule> rules;
    std::size_t position = 0, resetAt = 0;
    bool reset = true;
};

// The utterances the segmenter cuts from a session, as the engine would save
// them (the lead-in before the start, up to the end buffer). The core runs
// as the engine's segmenter runs it: reset right after each utterance it
// ends, as the worker does once it has taken it.
inline std::vector<Span> Segment(SessionScores& scores, const Params& p, std::vector<TraceRow>* trace = nullptr,
                                 std::vector<DroppedSpan>* dropped = nullptr) {
    std::vector<Span> spans;
    auto scorer = std::make_unique<RememberedScorer>(scores, p.speech.modelLevel);
    RememberedScorer& model = *scorer;
    SegmenterCore core(std::move(scorer), kSpeechThreshold, p);
    const std::vector<int16_t>& samples = scores.Samples();
    float frame[kBufferSamples];
    const std::size_t buffers = samples.size() / kBufferSamples;
    for (std::size_t i = 0; i < buffers; ++i) {
        const int16_t* buffer = samples.data() + i * kBufferSamples;
        ToFrame(buffer, frame);
        model.At(i);
        const float energy = BufferEnergy(buffer);
        const StepEvents events = core.Step(frame, energy, static_cast<int32_t>(i % kRingBuffers));
        if (trace) {
            const SegmenterView v = core.LastStep();
            trace->push_back({(static_cast<double>(i) + 1) * 0.05, v.smoothed, v.floor, v.score, energy});
        }
        for (const SegmentEvent& e : events) {
            if (e.kind == SegmentKind::Dropped && dropped) {
                const int32_t length = RingPosition(e.endX, e.startX - kLeadInBuffers);
                dropped->push_back({(static_cast<double>(i) - length) * 0.05, static_cast<double>(i) * 0.05, e.reason});
            }
            if (e.kind != SegmentKind::Ended) continue;
            // The end buffer may lie before this one: a rule that sees the
            // next utterance begin ends the last one where it stopped.
            const double end = static_cast<double>(i) - RingPosition(static_cast<int32_t>(i % kRingBuffers), e.endX);
            const int32_t length = RingPosition(e.endX, e.startX - kLeadInBuffers);
            spans.push_back({(end - length) * 0.05, end * 0.05});
            if (!core.InSpeech()) core.Reset();
        }
    }
    return spans;
}

inline std::vector<Span> ReadTruth(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("no truth file " + path);
    std::vector<Span> truth;
    Span s{};
    while (in >> s.start >> s.end) truth.push_back(s);
    return truth;
}

// A recorded session: its audio through the model, and its commands when a
// truth file lies beside it.
struct Session {
    Session(const std::string& model, const std::string& dir, const std::string& name)
        : name(name), scores(model, ReadSamples(dir + "/" + name + ".wav")) {
        const std::string truthPath = dir + "/" + name + ".truth";
        if (std::filesystem::exists(truthPath)) truth = ReadTruth(truthPath);
    }

    static std::vector<int16_t> ReadSamples(const std::string& path) {
        std::vector<int16_t> samples;
        std::string error;
        if (!ReadWavFile(path, samples, error)) throw std::runtime_error(error);
        return samples;
    }

    std::string name;
    SessionScores scores;
    std::vector<Span> truth;
};

inline SessionResult Evaluate(Session& session, const Params& p, std::vector<TraceRow>* trace = nullptr) {
    const std::vector<Span>& truth = session.truth;
    std::vector<DroppedSpan> dropped;
    const std::vector<Span> cut = Segment(session.scores, p, trace, &dropped);

    SessionResult r;
    r.name = session.name;
    r.commands = static_cast<int>(truth.size());
    r.utterances = static_cast<int>(cut.size());
    std::vector<double> starts, ends;
    // Whether u holds at least half of a command other than the one at skip.
    auto holdsAnother = [&](const Span& u, std::size_t skip) {
        for (std::size_t c = 0; c < truth.size(); ++c) {
            if (c != skip && Overlap(u, truth[c]) >= 0.5 * (truth[c].end - truth[c].start)) return true;
        }
        return false;
    };
    for (std::size_t c = 0; c < truth.size(); ++c) {
        const Span& command = truth[c];
        const double length = command.end - command.start;
        bool found = false;
        int touching = 0;     // utterances holding at least a tenth of it
        bool whole = false;   // one of them holds 95 % of it
        for (const Span& u : cut) {
            const double overlap = Overlap(u, command);
            if (overlap >= 0.1 * length) ++touching;
            if (overlap >= 0.95 * length) whole = true;
            if (!found && overlap >= 0.95 * length && !holdsAnother(u, c)) {
                found = true;
                ++r.found;
                starts.push_back(u.start - command.start);
                ends.push_back(u.end - command.end);
                r.longestOverCommand = std::max(r.longestOverCommand, (u.end - u.start) - length);
            }
        }
        if (found) continue;
        if (touching >= 2) {
            ++r.split;
        } else if (whole) {
            ++r.merged;
        } else if (touching == 1) {
            ++r.cutShort;
        } else {
            ++r.dropped;
        }
    }
    for (const Span& u : cut) {
        r.longest = std::max(r.longest, u.end - u.start);
        bool holds = false;
        for (const Span& command : truth) holds = holds || Overlap(u, command) >= 0.5 * (command.end - command.start);
        if (!holds) ++r.noCommand;
    }
    r.medianStartOffset = Median(starts);
    r.medianEndOffset = Median(ends);
    r.endOffsets = ends;
    r.truth = truth;
    r.cut = cut;
    r.notSent = dropped;
    return r;
}

inline SessionResult Evaluate(const std::string& model, const std::string& dir, const std::string& name,
                              const Params& p, std::vector<TraceRow>* trace = nullptr) {
    Session session(model, dir, name);
    return Evaluate(session, p, trace);
}

}  // namespace kova::quality
