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
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "audio/buffer_analysis.h"
#include "audio/onnx_vad_model.h"
#include "audio/speech_segmenter.h"
#include "common/audio_format.h"
#include "common/daily_log.h"
#include "common/json.h"
#include "common/wav_file.h"

namespace kova::quality {

struct Params {
    float energyThreshold = 3.0f;
    int minSilenceMs = 500;
    int minSpeechMs = 250;
    FloorRules floor;
    SpeechRules speech;
};

// The segmentation values of a configuration document, over p's.
inline Params ParamsFromConfig(const Json& c, Params p = {}) {
    p.energyThreshold = c.value("vad_energy_th", p.energyThreshold);
    p.minSilenceMs = c.value("vad_min_silence_duration_msec", p.minSilenceMs);
    p.minSpeechMs = c.value("vad_min_speech_duration_msec", p.minSpeechMs);
    if (c.contains("vad_floor_window_msec")) p.floor.floorBuffers = c["vad_floor_window_msec"].get<int>() / 50;
    p.floor.startRise = c.value("vad_floor_start_rise", p.floor.startRise);
    p.floor.endMargin = c.value("vad_floor_end_margin", p.floor.endMargin);
    p.speech.fromOnset = c.value("vad_min_speech_from_onset", p.speech.fromOnset);
    return p;
}

struct Span {
    double start, end;  // seconds
};

// What the segmenter saw at one scored buffer, for pictures.
struct TraceRow {
    double time;  // seconds, the buffer's end
    float smoothed, floor, score;
};

struct SessionResult {
    std::string name;
    int commands = 0;
    int found = 0;      // at least 95 % of the command in one utterance that holds no other
                        // command
    int noCommand = 0;  // utterances that hold at least half of no command
    int utterances = 0;
    double longest = 0;
    double longestOverCommand = 0;  // the most a finding utterance outlasts its command
    double medianStartOffset = 0;   // utterance start minus command start, found commands
    double medianEndOffset = 0;
    std::vector<double> endOffsets;  // utterance end minus command end, found commands
    std::vector<Span> truth, cut;
};

inline double Overlap(const Span& a, const Span& b) {
    return std::max(0.0, std::min(a.end, b.end) - std::max(a.start, b.start));
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The utterances the segmenter cuts from samples, as the engine would save
// them (ten buffers of lead-in, up to the end buffer).
inline std::vector<Span> Segment(const std::string& model, const std::vector<int16_t>& samples, const Params& p,
                                 std::vector<TraceRow>* trace = nullptr) {
    static const std::string logFolder = (std::filesystem::temp_directory_path() / "kova-quality-log").string();
    const Messages log([] { return int64_t{0}; }, logFolder);
    std::ostringstream muted;
    std::streambuf* out = std::cout.rdbuf(muted.rdbuf());
    std::streambuf* err = std::cerr.rdbuf(muted.rdbuf());
    std::vector<Span> spans;
    try {
        SpeechSegmenter segmenter(std::make_unique<OnnxVadModel>(model), log, kSpeechThreshold, p.energyThreshold,
                                  p.minSilenceMs, p.minSpeechMs, p.floor, p.speech);
        float frame[kBufferSamples];
        const std::size_t buffers = samples.size() / kBufferSamples;
        for (std::size_t i = 0; i < buffers; ++i) {
            const int16_t* buffer = samples.data() + i * kBufferSamples;
            ToFrame(buffer, frame);
            segmenter.Step(frame, BufferEnergy(buffer), static_cast<int32_t>(i % kRingBuffers));
            if (trace) {
                const SegmenterView v = segmenter.LastStep();
                trace->push_back({(static_cast<double>(i) + 1) * 0.05, v.smoothed, v.floor, v.score});
            }
            if (segmenter.State() != UtteranceEnded) continue;
            const UtteranceSpan u = segmenter.TakeUtterance();
            const int32_t ring = static_cast<int32_t>(kRingBuffers);
            const int32_t length = ((u.endX - (u.startX - kLeadInBuffers)) % ring + ring) % ring;
            spans.push_back({(static_cast<double>(i) - length) * 0.05, static_cast<double>(i) * 0.05});
            segmenter.FinishUtterance();
        }
    } catch (...) {
        std::cout.rdbuf(out);
        std::cerr.rdbuf(err);
        throw;
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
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

inline SessionResult Evaluate(const std::string& model, const std::string& dir, const std::string& name,
                              const Params& p, std::vector<TraceRow>* trace = nullptr) {
    std::vector<int16_t> samples;
    std::string error;
    if (!ReadWavFile(dir + "/" + name + ".wav", samples, error)) throw std::runtime_error(error);
    const std::string truthPath = dir + "/" + name + ".truth";
    const std::vector<Span> truth = std::filesystem::exists(truthPath) ? ReadTruth(truthPath) : std::vector<Span>{};
    const std::vector<Span> cut = Segment(model, samples, p, trace);

    SessionResult r;
    r.name = name;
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
        for (const Span& u : cut) {
            if (Overlap(u, command) >= 0.95 * length && !holdsAnother(u, c)) {
                ++r.found;
                starts.push_back(u.start - command.start);
                ends.push_back(u.end - command.end);
                r.longestOverCommand = std::max(r.longestOverCommand, (u.end - u.start) - length);
                break;
            }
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
    return r;
}

}  // namespace kova::quality
