#pragma once
// Runs the speech segmenter with the real model straight over a session
// (a WAV file and its truth: one "START END" line in seconds per command),
// without pacing, and measures how its utterances cover the commands. Used
// by the segmentation quality tool and by the test that holds its floors.
#include <algorithm>
#include <filesystem>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/buffer_analysis.h"
#include "audio/onnx_vad_model.h"
#include "audio/segmentation_keys.h"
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
    return Json{{KeyRow(SegKey::EnergyThreshold).name, 3.0},
                {KeyRow(SegKey::MinSilence).name, 500},
                {KeyRow(SegKey::MinSpeech).name, 250}};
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

// How an utterance was ended: its rule and the floor its end counted from.
struct SpanEnd {
    EndRule rule = EndRule::None;
    float floor = 0;
};

// How the part of a phrase an utterance left out sounded: over the part's
// buffers, the model's score and the smoothed energy over the floor.
struct LeftOut {
    double seconds = 0;   // how much of the phrase lies outside the utterance at this end
    int buffers = 0;      // the part's buffers
    float meanScore = 0, maxScore = 0;
    int speechScored = 0;   // of them scored at the threshold or above
    float meanOverFloor = 0;  // smoothed energy minus the floor
    float maxOverFloor = 0;
};

// A phrase in one utterance, but less than 95 % of it: which end of it was
// cut and by how much, and which end rule ended the utterance.
struct CutPhrase {
    int phrase = 0;  // its line in the truth file, from 0
    Span command, utterance;
    EndRule rule = EndRule::None;
    float floor = 0;  // the floor the utterance's end was measured against
    // The front (before the utterance's start: the start's floor, taken
    // buffer by buffer) and the back (after its end: the utterance's floor).
    LeftOut front, back;
};

// A phrase in no utterance: the utterances started over it and not sent,
// and how it sounded.
struct DroppedPhrase {
    int phrase = 0;
    Span command;
    std::vector<DropReason> reasons;  // of the unsent utterances overlapping it
    LeftOut whole;                    // over the phrase, against the floor buffer by buffer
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
    // Phrases with exactly one pause inside (two words or pieces), where the
    // session says where its pauses lie, and how many of them were split.
    int onePause = 0;
    int onePauseSplit = 0;
    double longest = 0;
    double longestOverCommand = 0;  // the most a finding utterance outlasts its command
    double medianStartOffset = 0;   // utterance start minus command start, found commands
    double medianEndOffset = 0;
    std::vector<double> endOffsets;  // utterance end minus command end, found commands
    std::vector<Span> truth, cut;
    std::vector<DroppedSpan> notSent;  // started, then not sent
    std::vector<CutPhrase> cutPhrases;
    std::vector<DroppedPhrase> droppedPhrases;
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
// recurrent state holds only the frames the model heard since its last
// reset, so a score is known by that sequence of frames: its key chains each
// frame's bytes, exactly as the segmenter gave them to the model, onto the
// key before (a reset starts the chain again). A run that hears what an
// earlier one heard reads the scores back; where it parts ways, the model
// runs again over the frames this run heard since its reset. The figures are
// the same as without it: the model sees the same frames in the same order.
class SessionScores {
public:
    using Key = uint64_t;
    static constexpr Key kFresh = 14695981039346656037ull;  // FNV-1a's offset basis

    SessionScores(const std::string& model, std::vector<int16_t> samples)
        : model(model), samples(std::move(samples)) {}

    const std::vector<int16_t>& Samples() const { return samples; }

    // The key of a frame heard after the sequence whose key is before.
    static Key Chain(Key before, const float* frame) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(frame);
        Key h = before;
        for (std::size_t i = 0; i < kBufferSamples * sizeof(float); ++i) {
            h ^= bytes[i];
            h *= 1099511628211ull;  // FNV-1a's prime
        }
        return h;
    }

    // The score of the last of heard (the frames since the model's reset,
    // kBufferSamples each), whose keys are keys.
    float Score(const std::vector<Key>& keys, const std::vector<float>& heard) {
        const auto k = known.find(keys.back());
        if (k != known.end()) return k->second;
        const std::size_t n = keys.size();
        const Key before = n >= 2 ? keys[n - 2] : kFresh;
        if (modelAt != before) {
            model.ResetState();
            for (std::size_t i = 0; i + 1 < n; ++i) known[keys[i]] = model.Predict(heard.data() + i * kBufferSamples);
        }
        const float p = model.Predict(heard.data() + (n - 1) * kBufferSamples);
        known[keys.back()] = p;
        modelAt = keys.back();
        return p;
    }

private:
    OnnxVadModel model;
    std::vector<int16_t> samples;
    std::unordered_map<Key, float> known;
    Key modelAt = kFresh;  // the sequence the model's state holds
};

// The segmenter's model, answered from a session's scores: it keeps the
// frames it was given since its last reset and asks for the score of that
// sequence.
class RememberedScorer : public VadScorer {
public:
    explicit RememberedScorer(SessionScores& scores) : scores(scores) {}
    float Predict(const float* frame) override {
        keys.push_back(SessionScores::Chain(keys.empty() ? SessionScores::kFresh : keys.back(), frame));
        heard.insert(heard.end(), frame, frame + kBufferSamples);
        return scores.Score(keys, heard);
    }
    void ResetState() override {
        keys.clear();
        heard.clear();
    }

private:
    SessionScores& scores;
    std::vector<SessionScores::Key> keys;
    std::vector<float> heard;
};

// Steps the core over a session, each buffer with its frame and energy as
// the capture thread gives them (the core starts the model again where the
// engine's does, by itself); onEvent(step, event) for every event, in order,
// step being the buffer index; onStep(step, energy, view) after each step.
template <typename OnEvent, typename OnStep>
void ForEachEvent(SessionScores& scores, const Params& p, OnEvent&& onEvent, OnStep&& onStep) {
    SegmenterCore core(std::make_unique<RememberedScorer>(scores), kSpeechThreshold, p);
    const std::vector<int16_t>& samples = scores.Samples();
    float frame[kBufferSamples];
    const std::size_t buffers = samples.size() / kBufferSamples;
    for (std::size_t i = 0; i < buffers; ++i) {
        const int16_t* buffer = samples.data() + i * kBufferSamples;
        ToFrame(buffer, frame);
        const float energy = BufferEnergy(buffer);
        const StepEvents events = core.Step(frame, energy, static_cast<int32_t>(i % kRingBuffers));
        onStep(i, energy, core);
        for (const SegmentEvent& e : events) onEvent(i, e);
    }
}

template <typename OnEvent>
void ForEachEvent(SessionScores& scores, const Params& p, OnEvent&& onEvent) {
    ForEachEvent(scores, p, std::forward<OnEvent>(onEvent), [](std::size_t, float, const SegmenterCore&) {});
}

// The utterances the segmenter cuts from a session, as the engine would save
// them (the lead-in before the start, up to the end buffer).
inline std::vector<Span> Segment(SessionScores& scores, const Params& p, std::vector<TraceRow>* trace = nullptr,
                                 std::vector<DroppedSpan>* dropped = nullptr, std::vector<SpanEnd>* ends = nullptr) {
    std::vector<Span> spans;
    const auto onEvent = [&](std::size_t i, const SegmentEvent& e) {
        const auto before = [&](int32_t position) {
            return static_cast<double>(i) - RingPosition(static_cast<int32_t>(i % kRingBuffers), position);
        };
        if (e.kind == SegmentKind::Started) return;
        if (e.kind == SegmentKind::Dropped && dropped) {
            const int32_t length = RingPosition(e.endX, e.startX - kLeadInBuffers);
            dropped->push_back({(static_cast<double>(i) - length) * 0.05, static_cast<double>(i) * 0.05, e.reason});
        }
        if (e.kind != SegmentKind::Ended) return;
        // The end buffer may lie before this one: a rule that sees the
        // next utterance begin ends the last one where it stopped.
        const double end = before(e.endX);
        const int32_t length = RingPosition(e.endX, e.startX - kLeadInBuffers);
        spans.push_back({(end - length) * 0.05, end * 0.05});
        if (ends) ends->push_back({e.endRule, e.floor});
    };
    ForEachEvent(scores, p, onEvent, [&](std::size_t i, float energy, const SegmenterCore& core) {
        if (!trace) return;
        const SegmenterView v = core.LastStep();
        trace->push_back({(static_cast<double>(i) + 1) * 0.05, v.smoothed, v.floor, v.score, energy});
    });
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
        pauses = ReadPauseCounts(dir + "/" + name + ".pauses");
    }

    // NAME.pauses: one line per phrase, the "START END" of each pause inside
    // it (an empty line for none). Empty when the session has no such file.
    static std::vector<int> ReadPauseCounts(const std::string& path) {
        std::vector<int> counts;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            std::istringstream values(line);
            int n = 0;
            for (double v; values >> v;) ++n;
            counts.push_back(n / 2);
        }
        return counts;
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
    std::vector<int> pauses;  // per phrase, the pauses inside it; empty when not known
};

// The buffers of the trace whose middle lies in part, against floor (or,
// when floor is 0, each buffer's own floor of the trace).
inline LeftOut Measure(const std::vector<TraceRow>& trace, const Span& part, float floor) {
    LeftOut m;
    m.seconds = std::max(0.0, part.end - part.start);
    double score = 0, over = 0;
    for (const TraceRow& t : trace) {
        const double middle = t.time - 0.025;
        if (middle < part.start || middle >= part.end) continue;
        const float rise = t.smoothed - (floor != 0 ? floor : t.floor);
        if (m.buffers == 0) {
            m.maxScore = t.score;
            m.maxOverFloor = rise;
        }
        ++m.buffers;
        score += t.score;
        over += rise;
        m.maxScore = std::max(m.maxScore, t.score);
        m.maxOverFloor = std::max(m.maxOverFloor, rise);
        if (t.score >= kSpeechThreshold) ++m.speechScored;
    }
    if (m.buffers > 0) {
        m.meanScore = static_cast<float>(score / m.buffers);
        m.meanOverFloor = static_cast<float>(over / m.buffers);
    }
    return m;
}

inline SessionResult Evaluate(Session& session, const Params& p, std::vector<TraceRow>* trace = nullptr) {
    const std::vector<Span>& truth = session.truth;
    std::vector<DroppedSpan> dropped;
    std::vector<SpanEnd> utteranceEnds;
    std::vector<TraceRow> ownTrace;
    if (!trace) trace = &ownTrace;
    const std::vector<Span> cut = Segment(session.scores, p, trace, &dropped, &utteranceEnds);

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
        const bool onePause = c < session.pauses.size() && session.pauses[c] == 1;
        if (onePause) ++r.onePause;
        if (found) continue;
        if (touching >= 2) {
            ++r.split;
            if (onePause) ++r.onePauseSplit;
        } else if (whole) {
            ++r.merged;
        } else if (touching == 1) {
            ++r.cutShort;
            for (std::size_t u = 0; u < cut.size(); ++u) {
                if (Overlap(cut[u], command) < 0.1 * length) continue;
                CutPhrase cp;
                cp.phrase = static_cast<int>(c);
                cp.command = command;
                cp.utterance = cut[u];
                cp.rule = utteranceEnds[u].rule;
                cp.floor = utteranceEnds[u].floor;
                cp.front = Measure(*trace, {command.start, std::min(cut[u].start, command.end)}, 0.0f);
                cp.back = Measure(*trace, {std::max(cut[u].end, command.start), command.end}, cp.floor);
                r.cutPhrases.push_back(cp);
            }
        } else {
            ++r.dropped;
            DroppedPhrase dp;
            dp.phrase = static_cast<int>(c);
            dp.command = command;
            for (const DroppedSpan& d : dropped) {
                if (Overlap({d.start, d.end}, command) > 0) dp.reasons.push_back(d.reason);
            }
            dp.whole = Measure(*trace, command, 0.0f);
            r.droppedPhrases.push_back(dp);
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

// The tool's cut of a session as bytes: each utterance's buffers of the
// file's samples. A buffer before the recording's first (a lead-in reaching
// back past it) is silence, as a fresh capture ring holds.
inline std::vector<std::string> ToolUtterances(Session& session, const Params& p) {
    const std::vector<int16_t>& samples = session.scores.Samples();
    const std::string said(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    std::vector<std::string> cut;
    for (const Span& u : Segment(session.scores, p)) {
        const long first = std::lround(u.start * 20.0), end = std::lround(u.end * 20.0);
        std::string bytes;
        for (long b = first; b < end; ++b) {
            bytes += b < 0 ? std::string(kBufferBytes, '\0') : said.substr(static_cast<std::size_t>(b) * kBufferBytes, kBufferBytes);
        }
        cut.push_back(std::move(bytes));
    }
    return cut;
}

inline SessionResult Evaluate(const std::string& model, const std::string& dir, const std::string& name,
                              const Params& p, std::vector<TraceRow>* trace = nullptr) {
    Session session(model, dir, name);
    return Evaluate(session, p, trace);
}

}  // namespace kova::quality
