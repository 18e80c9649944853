// segmentation_quality: how the segmenter's utterances cover the commands of
// spoken sessions, with the real model, hundreds of times faster than real
// time. Compares segmentation rules and values:
//   segmentation_quality MODEL SESSION_DIR [options]
//   segmentation_quality MODEL RECORDING.wav [options]
//   segmentation_quality --help
//     --config FILE           take the values from a configuration file first
//     --KEY-OPTION VALUE      every segmentation key has an option (made from
//                             the key table, src/audio/segmentation_keys.cpp),
//                             which sets it; the value "off" removes the key.
//                             The keys are read and checked as the engine
//                             reads them. --help (or a wrong argument) lists
//                             each option with its key, unit, range, rule and
//                             the keys it builds on.
//     --only LIST             report only LIST (sessions, tuning, check,
//                             real_tuning, real_check, ko_tuning, ko_check,
//                             room_real_tuning, room_real_check,
//                             room_synth_tuning, room_synth_check,
//                             room_ko_tuning, room_ko_check)
//     --plot DIR              one picture per session (gnuplot), with the
//                             trace it is drawn from beside it
//     --leave-one-out 1       instead of figures: each list's totals with the
//                             --config file's values and with each rule
//                             off, every session scored by the model once
//     --streams DIR           instead of figures: the core's event streams
//                             over every list, under the --config file's
//                             values and with each rule off, into
//                             DIR/LIST.streams (what the differential test
//                             compares the core against)
//     --engine-path 1         instead of figures: every session of every
//                             list through the engine's own capture path
//                             (the WAV replay device, the capture ring, the
//                             speech segmenter, unpaced), each finished
//                             utterance's bytes compared with the tool's cut;
//                             per list: sessions, utterances compared,
//                             identical, and every session that differs
//     --pause-features FILE   instead of figures: for every pause inside a
//                             phrase (NAME.pauses) and every gap of at most
//                             0.8 s between phrases, what the core measured
//                             over it and the speech either side, one row
//                             each into FILE (tab-separated), and the best
//                             threshold of each feature and pair parting
//                             pauses from gaps; over the tuning halves only
//                             unless --only names a list
//     --join-window MS[,MS..] instead of figures: per list, room and level,
//                             what would be published if the engine joined
//                             an utterance that holds no command (no phrase
//                             whole, by the truth) with the next when that
//                             one's start buffer comes within MS of its end
//                             (bench/utterance_join.h), beside the cut as is
//     --round-trip MS         with --join-window: from a request's audio end
//                             to its result (300 unless told)
//     --phrase-words DIR      with --join-window: also join what the shipped
//                             parser finds no command in, for the lists whose
//                             sessions have their words in DIR/NAME.words
//                             (bench/phrase_words.py; bench/parsed_pieces.h)
//     --vocabulary FILE       with --phrase-words: the parser's vocabulary
// SESSION_DIR holds the lists sessions.txt, tuning.txt and check.txt
// (tests/make_room_sessions.py makes them), real_tuning.txt, real_check.txt,
// ko_tuning.txt and ko_check.txt (tests/make_real_sessions.py), the room_*
// lists (tests/make_noisy_room_sessions.py), and each session's NAME.wav and
// NAME.truth; each list is reported with its total, and every command missed
// is named by how: split, merged, cut or dropped. A phrase cut or dropped
// also gets a line of its own: which end of it the utterance left out and
// by how much, the end rule that ended the utterance, the model's score and
// the smoothed energy over the floor across the part left out (for a drop,
// the drop reasons of what started over it); each list sums its cut
// phrases by end and by rule. Where a
// session's NAME.pauses says where the pauses inside its phrases lie, the
// phrases with one pause inside (two words or pieces) are counted, and how
// many of them were split. Where a list names each
// session's room and noise level, the totals are also given per room, per
// level and per room at each level. A recording of one's own
// room (arecord -f S16_LE -r 16000 -c 1 room.wav) needs no truth file: the
// tool then shows where the rules cut.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "engine_path.h"
#include "pause_features.h"
#include "segmentation_options.h"
#include "segmentation_quality.h"
#include "segmenter_streams.h"
#include "session_list.h"
#include "utterance_join.h"

namespace {

namespace fs = std::filesystem;
using kova::quality::Params;
using kova::quality::SessionResult;
using kova::quality::Span;
using kova::quality::TraceRow;

// The segmentation keys of a configuration file, over keys.
void FromConfig(const std::string& path, kova::Json& keys) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    const kova::Json file = kova::Json::parse(in);
    for (auto it = file.begin(); it != file.end(); ++it) {
        if (kova::FindSegmentationKey(it.key())) keys[it.key()] = it.value();
    }
}

// What the tool takes, for --help and a wrong argument.
void PrintUsage(FILE* to) {
    std::fprintf(to,
                 "usage: segmentation_quality MODEL SESSION_DIR|RECORDING.wav [options]\n"
                 "  --config FILE           take the values from a configuration file first\n"
                 "  --only LIST             report only LIST (sessions, tuning, check, real_tuning, real_check,\n"
                 "                          ko_tuning, ko_check, room_{real,synth,ko}_{tuning,check})\n"
                 "  --plot DIR              one picture per session (gnuplot), with its trace beside it\n"
                 "  --leave-one-out 1       each list's totals with the --config values and with each rule off\n"
                 "  --streams DIR           the core's event streams, shipped and with each rule off, into\n"
                 "                          DIR/LIST.streams\n"
                 "  --engine-path 1         every session through the engine's capture path, each utterance's\n"
                 "                          bytes compared with the tool's cut\n"
                 "  --pause-features FILE   each pause inside a phrase and gap between phrases, measured, into\n"
                 "                          FILE, and what parts them (the tuning halves unless --only)\n"
                 "  --join-window MS[,MS..] what would be published if a piece without a command were joined with\n"
                 "                          the speech starting within MS after it, beside the cut as is\n"
                 "  --round-trip MS         with --join-window: a request's audio end to its result (300)\n"
                 "  --phrase-words DIR      with --join-window: also join what the parser finds no command in,\n"
                 "                          for sessions with DIR/NAME.words\n"
                 "  --vocabulary FILE       with --phrase-words: the parser's vocabulary\n"
                 "each segmentation key's option sets it (\"off\" removes it), checked as the engine reads it:\n"
                 "%s",
                 kova::quality::KeyOptionsUsage().c_str());
}

std::string Ms(const std::optional<int32_t>& buffers) {
    return buffers ? std::to_string(*buffers * 50) + " ms" : "off";
}
std::string Value(const std::optional<float>& v) {
    if (!v) return "off";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(*v));
    return text;
}

// "300" or "0,300,500": milliseconds, none below 0, as seconds.
std::vector<double> MillisecondList(const std::string& flag, const std::string& text) {
    std::vector<double> seconds;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        std::size_t used = 0;
        double ms = -1;
        try {
            ms = std::stod(item, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != item.size() || ms < 0) {
            throw std::runtime_error(flag + " " + text + ": milliseconds, 0 or more, separated by commas");
        }
        seconds.push_back(ms / 1000);
        at = comma + 1;
    }
    return seconds;
}

void PrintParams(const Params& p) {
    const auto& floor = p.floor;
    const auto* start = floor && floor->start ? &*floor->start : nullptr;
    const auto* end = floor && floor->end ? &*floor->end : nullptr;
    std::printf("energy_th %.2f, min silence %d ms, min speech %d ms, floor window %s, start rise %s, end margin %s, "
                "end silence %s, end quiet %s, audible rise %s, min peak rise %s, end floor cap %s, restart rise %s, room floor window %s, rise window %s, from onset %d, "
                "max tone share %s, max tone glide %s, lead-in %s, model target %s, max gain %s\n",
                static_cast<double>(p.energyThreshold), p.minSilenceMs, p.minSpeechMs,
                floor ? Ms(floor->windowBuffers).c_str() : "off", start ? Value(start->rise).c_str() : "off",
                end ? Value(end->margin).c_str() : "off", end ? Ms(end->silenceBuffers).c_str() : "off",
                end ? Ms(end->quietBuffers).c_str() : "off", end ? Value(end->audibleRise).c_str() : "off",
                start ? Value(start->minPeakRise).c_str() : "off", end ? Value(end->floorCap).c_str() : "off",
                end ? Value(end->restartRise).c_str() : "off", end ? Ms(end->roomWindowBuffers).c_str() : "off",
                Ms(p.speech.riseWindowBuffers).c_str(),
                p.speech.fromOnset ? 1 : 0, Value(p.speech.maxToneShare).c_str(), Value(p.speech.maxToneGlideHz).c_str(),
                Ms(p.speech.leadInBuffers).c_str(),
                p.speech.modelLevel ? Value(p.speech.modelLevel->targetEnergy).c_str() : "off",
                p.speech.modelLevel ? Value(p.speech.modelLevel->maxGain).c_str() : "off");
}

void WriteSpans(const fs::path& path, const std::vector<Span>& spans) {
    std::ofstream out(path);
    for (const Span& s : spans) out << s.start << " " << s.end << "\n";
}

// The trace, the utterances and the commands as text, and a gnuplot script
// that draws them: energy and floor on the left axis, the model's score on
// the right, utterances as shaded bands, commands as bars along the top.
void Plot(const fs::path& dir, const SessionResult& r, const std::vector<TraceRow>& trace) {
    fs::create_directories(dir);
    const fs::path base = dir / r.name;
    {
        std::ofstream out(base.string() + ".trace");
        out << "# time smoothed_energy floor score energy\n";
        for (const TraceRow& t : trace) out << t.time << " " << t.smoothed << " " << t.floor << " " << t.score << " " << t.energy << "\n";
    }
    WriteSpans(base.string() + ".cut", r.cut);
    {
        // Started and not sent: the span and the reason's number.
        std::ofstream out(base.string() + ".dropped");
        for (const auto& d : r.notSent) out << d.start << " " << d.end << " " << static_cast<int>(d.reason) << "\n";
    }
    WriteSpans(base.string() + ".commands", r.truth);
    const std::string stem = r.name;
    std::ofstream gp(base.string() + ".gp");
    gp << "set terminal pngcairo size 1600,500 font ',10'\n"
       << "set output '" << stem << ".png'\n"
       << "set title '" << stem << ": " << r.found << "/" << r.commands << " commands found, " << r.noCommand
       << " utterances without a command' noenhanced\n"
       << "set xlabel 'seconds'\nset ylabel 'smoothed log energy'\nset y2label 'speech score'\n"
       << "set y2range [0:1.6]\nset ytics nomirror\nset y2tics 0,0.25,1\nset key outside bottom center horizontal\n"
       << "set style fill transparent solid 0.25 noborder\nset yrange [0:*]\n"
       << "stats '" << stem << ".trace' using 2 nooutput\ntop = STATS_max * 1.05\n"
       << "plot '" << stem << ".cut' using (($1+$2)/2):(top/2):(($2-$1)/2):(top/2) with boxxyerror lc rgb "
       << "'#4a90d9' title 'utterance cut', \\\n"
       << "     '" << stem << ".commands' using (($1+$2)/2):(top*0.97):(($2-$1)/2):(top*0.03) with boxxyerror "
       << "lc rgb '#2a9d3a' title 'command (truth)', \\\n"
       << "     '" << stem << ".trace' using 1:5 with lines lc rgb '#b0b0b0' title 'buffer energy', \\\n"
       << "     '' using 1:2 with lines lc rgb '#222222' title 'smoothed energy', \\\n"
       << "     '' using 1:($3 > 0 ? $3 : 1/0) with lines lc rgb '#d98c1a' lw 2 title 'floor', \\\n"
       << "     '' using 1:4 axes x1y2 with lines lc rgb '#c0392b' title 'speech score'\n";
    gp.close();
    const std::string command = "cd '" + dir.string() + "' && gnuplot '" + stem + ".gp'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "segmentation_quality: gnuplot failed for %s\n", stem.c_str());
}

const char* RuleName(kova::EndRule rule) {
    switch (rule) {
        case kova::EndRule::MinSilence: return "min_silence";
        case kova::EndRule::FloorSilence: return "floor_silence";
        case kova::EndRule::QuietRun: return "quiet_run";
        case kova::EndRule::Cut: return "longest";
        case kova::EndRule::SpeakerReturn: return "speaker_return";
        case kova::EndRule::None: break;
    }
    return "none";
}

const char* ReasonName(kova::DropReason reason) {
    switch (reason) {
        case kova::DropReason::TooShort: return "too_short";
        case kova::DropReason::Tone: return "tone";
        case kova::DropReason::ToneGlide: return "tone_glide";
        case kova::DropReason::QuieterThanRoom: return "quieter_than_room";
        case kova::DropReason::DeviceLost: return "device_lost";
        case kova::DropReason::Stopped: return "stopped";
        case kova::DropReason::Replaced: return "replaced";
        case kova::DropReason::None: break;
    }
    return "none";
}

std::string Part(const char* end, const kova::quality::LeftOut& m) {
    char text[200];
    std::snprintf(text, sizeof text, "%s %.2f s (%d buffers, score mean %.2f max %.2f, %d at 0.5+, over floor mean %+.2f max %+.2f)",
                  end, m.seconds, m.buffers, static_cast<double>(m.meanScore), static_cast<double>(m.maxScore),
                  m.speechScored, static_cast<double>(m.meanOverFloor), static_cast<double>(m.maxOverFloor));
    return text;
}

// Each phrase cut or dropped, one line: which end of it the utterance left
// out and how that part sounded, which end rule ended the utterance.
void PrintMisses(const SessionResult& r) {
    for (const kova::quality::CutPhrase& c : r.cutPhrases) {
        std::string parts;
        if (c.front.seconds > 0) parts += Part("front", c.front);
        if (c.back.seconds > 0) parts += (parts.empty() ? "" : "; ") + Part("back", c.back);
        // What started over the part left out and was not sent.
        std::string unsent;
        for (const kova::quality::DroppedSpan& d : r.notSent) {
            if (d.end <= c.command.start || d.start >= c.command.end) continue;
            if (d.start >= c.utterance.start && d.end <= c.utterance.end) continue;
            char piece[96];
            std::snprintf(piece, sizeof piece, "%s%.2f-%.2f %s", unsent.empty() ? "; not sent over it: " : ", ", d.start,
                          d.end, ReasonName(d.reason));
            unsent += piece;
        }
        std::printf("  cut %s #%d %.2f-%.2f in %.2f-%.2f, ended by %s (floor %.2f): %s%s\n", r.name.c_str(), c.phrase,
                    c.command.start, c.command.end, c.utterance.start, c.utterance.end, RuleName(c.rule),
                    static_cast<double>(c.floor), parts.c_str(), unsent.c_str());
    }
    for (const kova::quality::DroppedPhrase& d : r.droppedPhrases) {
        std::string reasons;
        for (const kova::DropReason reason : d.reasons) reasons += std::string(reasons.empty() ? "" : ",") + ReasonName(reason);
        std::printf("  dropped %s #%d %.2f-%.2f, not sent: %s; %s\n", r.name.c_str(), d.phrase, d.command.start,
                    d.command.end, reasons.empty() ? "never started" : reasons.c_str(), Part("phrase", d.whole).c_str());
    }
}

struct Totals {
    int found = 0, commands = 0, noCommand = 0, utterances = 0;
    int split = 0, merged = 0, cutShort = 0, dropped = 0;
    int onePause = 0, onePauseSplit = 0;
    // The cut phrases by the end left out, and by the rule that ended them.
    int cutFront = 0, cutBack = 0, cutBoth = 0;
    std::map<std::string, int> cutByRule;
    double longestOverCommand = 0;
    std::vector<double> endOffsets;

    void Add(const SessionResult& r) {
        found += r.found;
        commands += r.commands;
        noCommand += r.noCommand;
        utterances += r.utterances;
        split += r.split;
        merged += r.merged;
        cutShort += r.cutShort;
        dropped += r.dropped;
        onePause += r.onePause;
        onePauseSplit += r.onePauseSplit;
        for (const kova::quality::CutPhrase& c : r.cutPhrases) {
            if (c.front.seconds > 0 && c.back.seconds > 0) {
                ++cutBoth;
            } else if (c.front.seconds > 0) {
                ++cutFront;
            } else {
                ++cutBack;
            }
            ++cutByRule[RuleName(c.rule)];
        }
        longestOverCommand = std::max(longestOverCommand, r.longestOverCommand);
        endOffsets.insert(endOffsets.end(), r.endOffsets.begin(), r.endOffsets.end());
    }
};

void PrintHeader() {
    std::printf("%-22s %7s %10s %11s %9s %10s %12s %10s %6s %6s %4s %7s\n", "session", "found", "no command",
                "utterances", "longest", "over cmd", "start offset", "end offset", "split", "merged", "cut", "dropped");
}

void PrintSession(const SessionResult& r) {
    std::printf("%-22s %4d/%-2d %10d %11d %8.1fs %9.2fs %+11.2fs %+9.2fs %6d %6d %4d %7d\n", r.name.c_str(), r.found,
                r.commands, r.noCommand, r.utterances, r.longest, r.longestOverCommand, r.medianStartOffset,
                r.medianEndOffset, r.split, r.merged, r.cutShort, r.dropped);
}

// The end latency a person feels: from the end of a command to the end of
// its utterance, median and worst.
void PrintTotals(const char* label, const Totals& t) {
    const double worst = t.endOffsets.empty() ? 0 : *std::max_element(t.endOffsets.begin(), t.endOffsets.end());
    std::printf("%-22s %4d/%-3d (%.1f %%) found, %d of %d utterances without a command (%.1f %%), "
                "longest over its command %.2f s, end of command to end of utterance: median %+.2f s, worst %+.2f s; "
                "missed: %d split, %d merged, %d cut, %d dropped\n",
                label, t.found, t.commands, t.commands ? 100.0 * t.found / t.commands : 0.0, t.noCommand,
                t.utterances, t.utterances ? 100.0 * t.noCommand / t.utterances : 0.0, t.longestOverCommand,
                kova::quality::Median(t.endOffsets), worst, t.split, t.merged, t.cutShort, t.dropped);
    if (t.onePause > 0) {
        std::printf("%-22s phrases with one pause inside: %d of %d split\n", "", t.onePauseSplit, t.onePause);
    }
    if (t.cutShort > 0) {
        std::string rules;
        for (const auto& [rule, n] : t.cutByRule) rules += " " + rule + " " + std::to_string(n);
        std::printf("%-22s cut phrases: %d at the front, %d at the back, %d at both; ended by:%s\n", "", t.cutFront,
                    t.cutBack, t.cutBoth, rules.c_str());
    }
}

// One line of a group's figures: a room, a level, or a room at a level.
void PrintGroup(const std::string& label, const Totals& t) {
    std::printf("  %-20s %4d/%-3d (%5.1f %%) found, %3d of %3d without a command, median end %+.2f s; "
                "%d split, %d merged, %d cut, %d dropped; one-pause phrases split %d of %d\n",
                label.c_str(), t.found, t.commands, t.commands ? 100.0 * t.found / t.commands : 0.0, t.noCommand,
                t.utterances, kova::quality::Median(t.endOffsets), t.split, t.merged, t.cutShort, t.dropped,
                t.onePauseSplit, t.onePause);
}

// A list's totals per room, per noise level and per room at each level, in
// the order the list first names them; nothing for a list without rooms.
struct Groups {
    std::vector<std::pair<std::string, Totals>> rooms, levels, both;

    static Totals& In(std::vector<std::pair<std::string, Totals>>& groups, const std::string& key) {
        for (auto& g : groups) {
            if (g.first == key) return g.second;
        }
        groups.push_back({key, Totals{}});
        return groups.back().second;
    }

    void Add(const kova::quality::ListedSession& s, const SessionResult& r) {
        const std::optional<kova::quality::SessionGroups> g = kova::quality::GroupsOf(s);
        if (!g) return;
        In(rooms, g->room).Add(r);
        if (!g->level.empty()) In(levels, g->level).Add(r);
        In(both, g->both).Add(r);
    }

    void Print() const {
        if (rooms.empty()) return;
        std::printf("per room:\n");
        for (const auto& [label, t] : rooms) PrintGroup(label, t);
        std::printf("per noise level (the rooms of three levels):\n");
        for (const auto& [label, t] : levels) PrintGroup(label, t);
        std::printf("per room and level:\n");
        for (const auto& [label, t] : both) PrintGroup(label, t);
    }
};

}  // namespace

// Each list's totals under the configuration file's values and with each
// rule off, one line each.
int LeaveOneOut(const std::string& model, const fs::path& dir, const std::string& configPath, const std::string& only) {
    try {
        const auto configurations = kova::quality::StreamConfigurations(configPath);
        for (const char* list : kova::quality::kSessionLists) {
            const fs::path path = dir / (std::string(list) + ".txt");
            if (!fs::exists(path) || (!only.empty() && only != list)) continue;
            std::vector<Totals> totals(configurations.size());
            for (const kova::quality::ListedSession& listed : kova::quality::ReadSessionList(path.string())) {
                kova::quality::Session session(model, dir.string(), listed.name);
                for (std::size_t c = 0; c < configurations.size(); ++c) {
                    totals[c].Add(kova::quality::Evaluate(session, configurations[c].second));
                }
            }
            std::printf("\n== %s ==\n", list);
            for (std::size_t c = 0; c < configurations.size(); ++c) PrintTotals(configurations[c].first.c_str(), totals[c]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "segmentation_quality: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The event streams of every list in dir, one file per list in out.
int WriteStreams(const std::string& model, const fs::path& dir, const std::string& configPath, const fs::path& out,
                 const std::string& only) {
    try {
        const auto configurations = kova::quality::StreamConfigurations(configPath);
        fs::create_directories(out);
        for (const char* list : kova::quality::kSessionLists) {
            const fs::path path = dir / (std::string(list) + ".txt");
            if (!fs::exists(path) || (!only.empty() && only != list)) continue;
            std::ofstream file(out / (std::string(list) + ".streams"));
            file << kova::quality::StreamFileHead(list);
            for (const kova::quality::ListedSession& listed : kova::quality::ReadSessionList(path.string())) {
                kova::quality::Session session(model, dir.string(), listed.name);
                file << kova::quality::StreamBlock(session, configurations);
            }
            if (!file) throw std::runtime_error("cannot write " + (out / list).string() + ".streams");
            std::printf("%s.streams\n", list);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "segmentation_quality: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Every session of every list in dir through the engine's capture path and
// through the tool, under p: per list how many utterances were compared and
// how many are the same bytes; a session that differs is named with its
// first difference. Exits 1 if any differs.
int EnginePath(const std::string& model, const fs::path& dir, const Params& p, const std::string& only) {
    // The engine's daily log goes to a folder of this run's own, removed at
    // the end (runs side by side, one per list, each have theirs).
    const fs::path logDir =
        fs::temp_directory_path() /
        ("segmentation_quality_log_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    int differing = 0;
    try {
        std::printf("%-20s %8s %11s %9s %10s\n", "list", "sessions", "compared", "identical", "differing");
        for (const char* list : kova::quality::kSessionLists) {
            const fs::path path = dir / (std::string(list) + ".txt");
            if (!fs::exists(path) || (!only.empty() && only != list)) continue;
            int sessions = 0, compared = 0, identical = 0, listDiffering = 0;
            std::vector<std::string> notes;
            for (const kova::quality::ListedSession& listed : kova::quality::ReadSessionList(path.string())) {
                const kova::quality::PathComparison c =
                    kova::quality::CompareEnginePath(model, dir.string(), listed.name, p, logDir.string());
                ++sessions;
                compared += std::max(c.tool, c.engine);
                identical += c.identical;
                if (!c.firstDifference.empty()) {
                    ++listDiffering;
                    notes.push_back("  " + listed.name + ": " + c.firstDifference);
                }
            }
            std::printf("%-20s %8d %11d %9d %10d\n", list, sessions, compared, identical, listDiffering);
            for (const std::string& note : notes) std::printf("%s\n", note.c_str());
            std::fflush(stdout);
            differing += listDiffering;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "segmentation_quality: %s\n", e.what());
        differing = 1;
    }
    std::error_code ignored;
    fs::remove_all(logDir, ignored);
    return differing == 0 ? 0 : 1;
}

// The lists whose pauses and gaps are measured by default: values are
// chosen on these halves only.
constexpr const char* kTuningLists[] = {"tuning", "real_tuning", "ko_tuning",
                                        "room_real_tuning", "room_synth_tuning", "room_ko_tuning"};

// Every pause and short gap of the tuning halves (or of only), measured
// under p, into file; the separation tables on stdout.
int PauseFeatures(const std::string& model, const fs::path& dir, const Params& p, const fs::path& file,
                  const std::string& only) {
    try {
        std::vector<kova::quality::PauseRow> rows;
        for (const char* list : kova::quality::kSessionLists) {
            const bool tuning = std::find(std::begin(kTuningLists), std::end(kTuningLists), std::string(list)) !=
                                std::end(kTuningLists);
            const fs::path path = dir / (std::string(list) + ".txt");
            if (!fs::exists(path) || (only.empty() ? !tuning : only != list)) continue;
            for (const kova::quality::ListedSession& listed : kova::quality::ReadSessionList(path.string())) {
                kova::quality::Session session(model, dir.string(), listed.name);
                const auto found = kova::quality::MeasurePauses(session, dir.string(), list, listed, p);
                rows.insert(rows.end(), found.begin(), found.end());
            }
        }
        std::ofstream out(file);
        kova::quality::WritePauseRows(out, rows);
        if (!out) throw std::runtime_error("cannot write " + file.string());
        kova::quality::PrintSeparation(rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "segmentation_quality: %s\n", e.what());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help") {
            PrintUsage(stdout);
            return 0;
        }
    }
    if (argc < 3) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string model = argv[1];
    const fs::path where = argv[2];
    kova::Json keys = kova::quality::DefaultKeys();
    std::string source = "the tool's defaults";
    std::string only;
    fs::path plotDir;
    fs::path streamDir;
    fs::path featureFile;
    bool leaveOneOut = false;
    bool enginePath = false;
    std::vector<double> joinWindows;  // seconds
    double roundTrip = 0.3;
    fs::path wordsDir;
    std::string vocabularyPath;
    std::string configPath;
    Params p;
    try {
        for (int i = 3; i < argc; i += 2) {
            const std::string flag = argv[i];
            if (i + 1 >= argc) throw std::runtime_error(flag + " needs a value");
            const char* v = argv[i + 1];
            if (flag == "--config") {
                FromConfig(v, keys);
                source = v;
                configPath = v;
            } else if (const kova::SegmentationKey* key = kova::quality::KeyOfOption(flag)) {
                kova::quality::SetOption(keys, *key, v);
                source = "the options";
            } else if (flag == "--only") {
                only = v;
            } else if (flag == "--plot") {
                plotDir = fs::absolute(v);
            } else if (flag == "--streams") {
                streamDir = v;
            } else if (flag == "--pause-features") {
                featureFile = v;
            } else if (flag == "--leave-one-out") {
                leaveOneOut = std::string(v) == "1";
            } else if (flag == "--engine-path") {
                enginePath = std::string(v) == "1";
            } else if (flag == "--join-window") {
                joinWindows = MillisecondList(flag, v);
            } else if (flag == "--round-trip") {
                const std::vector<double> one = MillisecondList(flag, v);
                if (one.size() != 1) throw std::runtime_error(flag + " " + v + ": one number of milliseconds");
                roundTrip = one[0];
            } else if (flag == "--phrase-words") {
                wordsDir = v;
            } else if (flag == "--vocabulary") {
                vocabularyPath = v;
            } else {
                throw std::runtime_error("unknown option " + flag);
            }
        }
        kova::ConfigKeys known;
        p = kova::ReadSegmentationSettings(keys, kova::ConfigSource(source, &known));
        for (const std::string& line : kova::RetiredKeyLines(known, source)) std::fprintf(stderr, "%s\n", line.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "segmentation_quality: %s\n", e.what());
        PrintUsage(stderr);
        return 2;
    }
    if (!streamDir.empty() || leaveOneOut) {
        if (configPath.empty()) {
            std::fprintf(stderr, "segmentation_quality: --streams and --leave-one-out need --config, the values "
                                 "each rule is turned off from\n");
            return 2;
        }
        if (leaveOneOut) return LeaveOneOut(model, where, configPath, only);
        return WriteStreams(model, where, configPath, streamDir, only);
    }
    PrintParams(p);
    if (enginePath) return EnginePath(model, where, p, only);
    if (!featureFile.empty()) return PauseFeatures(model, where, p, featureFile, only);
    if (!joinWindows.empty()) {
        std::vector<kova::quality::JoinSettings> joins{{std::nullopt, roundTrip}};
        for (double w : joinWindows) joins.push_back({w, roundTrip});
        std::optional<kova::quality::ParsedResults> parser;
        if (!wordsDir.empty()) {
            std::ifstream in(vocabularyPath);
            if (!in) {
                std::fprintf(stderr, "segmentation_quality: --phrase-words needs --vocabulary FILE, a readable "
                                     "vocabulary (%s)\n", vocabularyPath.c_str());
                return 2;
            }
            // The synthetic voices whose words are known speak English.
            parser.emplace(kova::Json::parse(in), "en");
            for (double w : joinWindows) joins.push_back({w, roundTrip, true});
        }
        return kova::quality::JoinReport(model, where, p, joins, only, parser ? &*parser : nullptr, wordsDir);
    }

    // One recording: its own list of one.
    std::vector<std::pair<std::string, std::vector<kova::quality::ListedSession>>> lists;
    fs::path dir = where;
    if (where.extension() == ".wav") {
        dir = where.parent_path().empty() ? fs::path(".") : where.parent_path();
        lists.push_back({where.stem().string(), {{where.stem().string(), "", ""}}});
    } else {
        for (const char* list : kova::quality::kSessionLists) {
            if (!only.empty() && only != list) continue;
            const fs::path path = where / (std::string(list) + ".txt");
            if (fs::exists(path)) lists.push_back({list, kova::quality::ReadSessionList(path.string())});
        }
        if (lists.empty()) {
            std::fprintf(stderr, "segmentation_quality: no session list (sessions.txt, tuning.txt, ...) in %s\n",
                         where.string().c_str());
            return 2;
        }
    }
    try {
        for (const auto& [label, sessions] : lists) {
            std::printf("\n== %s ==\n", label.c_str());
            PrintHeader();
            Totals totals;
            Groups groups;
            for (const kova::quality::ListedSession& session : sessions) {
                std::vector<TraceRow> trace;
                const SessionResult r =
                    kova::quality::Evaluate(model, dir.string(), session.name, p, plotDir.empty() ? nullptr : &trace);
                PrintSession(r);
                PrintMisses(r);
                totals.Add(r);
                groups.Add(session, r);
                if (!plotDir.empty()) Plot(plotDir, r, trace);
            }
            PrintTotals(("total " + label).c_str(), totals);
            groups.Print();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "segmentation_quality: %s\n", e.what());
        return 1;
    }
    return 0;
}
