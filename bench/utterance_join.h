#pragma once
// What the engine publishes when it joins a piece that holds no command with
// the speech after it ("asr_join_window_msec"): when an utterance's
// recognised text holds no command and the next starts within the window
// after its end, the next one's request carries the audio from the first
// one's start to its own end (contiguous, nothing twice). Whether two
// utterances join is the engine's own decision (audio/utterance_join.h),
// taken here on the utterances the tool cuts. The engine also publishes the
// first piece's own result, which holds no command; "published" here counts
// only the results that stand for a phrase, so the first pieces of a join
// are left out of it and of those without a command. The judge of "no
// command" is the truth at best: an utterance holds no command when it
// holds no phrase whole (only part of one, or no speech). A parser of the
// vocabulary finds commands in fragments, and joins fewer (--phrase-words).
// Used by the quality tool's --join-window mode and its test.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/segmentation_settings.h"
#include "audio/utterance_join.h"
#include "common/audio_format.h"
#include "parsed_pieces.h"
#include "segmentation_quality.h"
#include "segmenter_streams.h"
#include "session_list.h"

namespace kova::quality {

inline constexpr double kBufferSeconds = static_cast<double>(kBufferSamples) / kSampleRate;

// An utterance as cut: its saved audio, in seconds.
struct CutUtterance {
    Span audio;
};

// The utterances the tool cuts from a session.
inline std::vector<CutUtterance> CutUtterances(Session& session, const Params& p) {
    std::vector<CutUtterance> cut;
    for (const Span& span : Segment(session.scores, p)) cut.push_back({span});
    return cut;
}

// Where an utterance's audio lies as the engine's join sees it: its start
// (startX) is the fixed lead-in after the audio's first buffer, and it ends
// at its end buffer. One run of listening.
inline HeardSpan HeardOf(const Span& audio) {
    const auto buffer = [](double seconds) { return static_cast<int64_t>(std::llround(seconds / kBufferSeconds)); };
    return {0, buffer(audio.start), buffer(audio.start) + kLeadInBuffers, buffer(audio.end)};
}

// The join: how soon after a piece's end the next one's start buffer must
// come (none: every utterance is published as cut), and the time from a
// request's audio end to its result.
struct JoinSettings {
    std::optional<double> window;  // seconds
    double roundTrip = 0.3;        // seconds
    bool byParser = false;         // judged by the shipped parser on the words, not by the truth
};

// What a session's published results come to, judged as the tool judges
// a cut.
struct JoinFigures {
    int commands = 0;
    int found = 0;  // whole in one published result that holds no other (a joined one: nothing of another)
    int split = 0, merged = 0, cutShort = 0, dropped = 0;  // the misses, as the tool names them
    int requests = 0;   // sent: every piece's, a joined one in place of its last piece's
    double audio = 0;   // seconds of audio in them
    int published = 0;
    int noCommand = 0;  // published results that hold at least half of no phrase
    int joins = 0;      // published results of two pieces or more
    int mended = 0;     // joined results that find a phrase their first piece held part of
    int across = 0;     // joins that add a piece of a phrase to a piece of another: a merge the join makes
    int afterNoise = 0;  // joins whose earlier part holds nothing of a phrase
    // Per mended result: how much later it comes than its first piece's result would.
    std::vector<double> mendedWait;
    // Per joined result: how much later it comes than its last piece's own would.
    std::vector<double> joinWait;
    // Per phrase found: from its end to its result; and those found by a join.
    std::vector<double> endToResult, mendedEndToResult;

    void Add(const JoinFigures& o) {
        commands += o.commands;
        found += o.found;
        split += o.split;
        merged += o.merged;
        cutShort += o.cutShort;
        dropped += o.dropped;
        requests += o.requests;
        audio += o.audio;
        published += o.published;
        noCommand += o.noCommand;
        joins += o.joins;
        mended += o.mended;
        across += o.across;
        afterNoise += o.afterNoise;
        for (auto [to, from] : {std::pair{&mendedWait, &o.mendedWait}, std::pair{&joinWait, &o.joinWait},
                                std::pair{&endToResult, &o.endToResult},
                                std::pair{&mendedEndToResult, &o.mendedEndToResult}}) {
            to->insert(to->end(), from->begin(), from->end());
        }
    }
};

// How much of phrase c a span holds, as a share of the phrase.
inline double ShareOf(const Span& u, const Span& c) { return Overlap(u, c) / (c.end - c.start); }

// The phrases a span holds at least share of.
inline std::vector<std::size_t> PhrasesHeld(const Span& u, const std::vector<Span>& truth, double share) {
    std::vector<std::size_t> held;
    for (std::size_t c = 0; c < truth.size(); ++c) {
        if (ShareOf(u, truth[c]) >= share) held.push_back(c);
    }
    return held;
}

// The tool's measures of a phrase in an utterance: whole, at least half,
// a piece.
inline constexpr double kWholeShare = 0.95, kHalfShare = 0.5, kPieceShare = 0.1;

// Whether a result's text would hold a command: the judge of what is joined.
using HoldsCommand = std::function<bool(const Span&)>;

// The best case: a result holds a command when it holds a phrase whole.
inline HoldsCommand HoldsAWholePhrase(const std::vector<Span>& truth) {
    return [&truth](const Span& u) { return !PhrasesHeld(u, truth, kWholeShare).empty(); };
}

// Publishes a session's cut under s, joining what holdsCommand says holds
// none (the truth's whole phrases unless told), and judges the results as
// the tool judges a cut.
inline JoinFigures SimulateJoin(const std::vector<Span>& truth, const std::vector<CutUtterance>& cut,
                                const JoinSettings& s, HoldsCommand holdsCommand = nullptr) {
    if (!holdsCommand) holdsCommand = HoldsAWholePhrase(truth);
    struct Result {
        Span audio;
        int pieces;
        double firstEnd;   // its first piece's end
        double resultAt;   // when its result comes back
        std::vector<std::size_t> firstHeld;  // the phrases its first piece holds a piece of
    };
    JoinFigures f;
    f.commands = static_cast<int>(truth.size());
    f.requests = static_cast<int>(cut.size());
    std::vector<Result> published;
    for (const CutUtterance& u : cut) {
        const double ownResult = u.audio.end + s.roundTrip;
        if (!published.empty() && s.window) {
            Result& last = published.back();
            const int32_t windowBuffers = static_cast<int32_t>(std::llround(*s.window / kBufferSeconds));
            if (!holdsCommand(last.audio) && JoinOverlap(HeardOf(last.audio), HeardOf(u.audio), windowBuffers)) {
                const std::vector<std::size_t> before = PhrasesHeld(last.audio, truth, kPieceShare);
                const std::vector<std::size_t> added = PhrasesHeld(u.audio, truth, kPieceShare);
                if (before.empty()) {
                    ++f.afterNoise;
                } else if (std::any_of(added.begin(), added.end(), [&](std::size_t c) {
                               return std::find(before.begin(), before.end(), c) == before.end();
                           })) {
                    ++f.across;
                }
                // The joined request goes once the earlier part's text is
                // known to hold no command, and the next piece has ended.
                last.audio.end = u.audio.end;
                last.resultAt = std::max(u.audio.end, last.resultAt) + s.roundTrip;
                ++last.pieces;
                f.audio += last.audio.end - last.audio.start;
                continue;
            }
        }
        f.audio += u.audio.end - u.audio.start;
        published.push_back({u.audio, 1, u.audio.end, ownResult, PhrasesHeld(u.audio, truth, kPieceShare)});
    }
    f.published = static_cast<int>(published.size());
    for (std::size_t c = 0; c < truth.size(); ++c) {
        const Span& phrase = truth[c];
        bool found = false, whole = false;
        int touching = 0;
        for (const Result& r : published) {
            const double share = ShareOf(r.audio, phrase);
            if (share >= kPieceShare) ++touching;
            if (share >= kWholeShare) whole = true;
            if (found || share < kWholeShare) continue;
            // A joined result holds nothing of another phrase; one sent as
            // cut, as the tool counts it, no other's half.
            std::vector<std::size_t> others = PhrasesHeld(r.audio, truth, r.pieces > 1 ? kPieceShare : kHalfShare);
            others.erase(std::remove(others.begin(), others.end(), c), others.end());
            if (!others.empty()) continue;
            found = true;
            ++f.found;
            f.endToResult.push_back(r.resultAt - phrase.end);
            if (r.pieces > 1 && std::find(r.firstHeld.begin(), r.firstHeld.end(), c) != r.firstHeld.end()) {
                ++f.mended;
                f.mendedWait.push_back(r.resultAt - (r.firstEnd + s.roundTrip));
                f.mendedEndToResult.push_back(r.resultAt - phrase.end);
            }
        }
        if (found) continue;
        if (touching >= 2) {
            ++f.split;
        } else if (whole) {
            ++f.merged;
        } else if (touching == 1) {
            ++f.cutShort;
        } else {
            ++f.dropped;
        }
    }
    for (const Result& r : published) {
        if (PhrasesHeld(r.audio, truth, kHalfShare).empty()) ++f.noCommand;
        if (r.pieces == 1) continue;
        ++f.joins;
        f.joinWait.push_back(r.resultAt - (r.audio.end + s.roundTrip));
    }
    return f;
}

// A list's figures under each join, and per room, level and room at a level.
struct JoinGroups {
    std::vector<std::pair<std::string, std::vector<JoinFigures>>> rooms, levels, both;

    static std::vector<JoinFigures>& In(std::vector<std::pair<std::string, std::vector<JoinFigures>>>& groups,
                                        const std::string& key, std::size_t joins) {
        for (auto& g : groups) {
            if (g.first == key) return g.second;
        }
        groups.push_back({key, std::vector<JoinFigures>(joins)});
        return groups.back().second;
    }
};

inline double Percentile(std::vector<double> v, double share) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(share * static_cast<double>(v.size())))];
}

inline std::string JoinLabel(const JoinSettings& s) {
    if (!s.window) return "as cut";
    return std::to_string(static_cast<int>(*s.window * 1000 + 0.5)) + (s.byParser ? " ms, parser" : " ms");
}

inline void PrintJoinRow(const JoinSettings& s, const JoinFigures& f) {
    const auto worst = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    std::printf("%-15s %4d/%-4d (%5.1f %%) %5d %6d %4d %7d %8d %9.1f %9d %10d %5d %6d %6d %5d   %+5.2f %+5.2f %+5.2f   %+5.2f %+5.2f   "
                "%+5.2f %+5.2f\n",
                JoinLabel(s).c_str(), f.found, f.commands, f.commands ? 100.0 * f.found / f.commands : 0.0, f.split,
                f.merged, f.cutShort, f.dropped, f.requests, f.audio, f.published, f.noCommand, f.joins, f.mended,
                f.across, f.afterNoise, Median(f.mendedWait), Percentile(f.mendedWait, 0.9), worst(f.mendedWait),
                Median(f.joinWait), worst(f.joinWait), Median(f.endToResult), Median(f.mendedEndToResult));
}

inline void PrintJoinHeader() {
    std::printf("%-15s %-18s %5s %6s %4s %7s %8s %9s %9s %10s %5s %6s %6s %5s   %-17s   %-11s   %s\n", "join",
                "found", "split", "merged", "cut", "dropped", "requests", "audio s", "published", "no command",
                "joins", "mended", "across", "noise", "mended wait m/90/w", "wait last m/w",
                "end to result: all m, mended m");
}

// One line a group: found, split, merged and results without a command,
// each under every join in order.
inline void PrintJoinGroup(const std::string& label, const std::vector<JoinFigures>& figures) {
    std::string found, split, merged, noCommand;
    for (const JoinFigures& f : figures) {
        const auto add = [](std::string& to, int v) { to += (to.empty() ? "" : " ") + std::to_string(v); };
        add(found, f.found);
        add(split, f.split);
        add(merged, f.merged);
        add(noCommand, f.noCommand);
    }
    std::printf("  %-20s of %3d: found %s; split %s; merged %s; no command %s\n", label.c_str(), figures[0].commands,
                found.c_str(), split.c_str(), merged.c_str(), noCommand.c_str());
}

// Every list in dir (or only one) cut under p and published as cut and
// under each join: per list a row each, then per room and level. A join
// judged by the parser is reported for the lists whose every session has
// its words in wordsDir.
inline int JoinReport(const std::string& model, const std::filesystem::path& dir, const Params& p,
                      std::vector<JoinSettings> allJoins, const std::string& only, const ParsedResults* parser,
                      const std::filesystem::path& wordsDir) {
    try {
        for (const char* list : kSessionLists) {
            const std::filesystem::path path = dir / (std::string(list) + ".txt");
            if (!std::filesystem::exists(path) || (!only.empty() && only != list)) continue;
            const std::vector<ListedSession> sessions = ReadSessionList(path.string());
            const bool worded = parser && std::all_of(sessions.begin(), sessions.end(), [&](const ListedSession& l) {
                return std::filesystem::exists(wordsDir / (l.name + ".words"));
            });
            std::vector<JoinSettings> joins;
            for (const JoinSettings& s : allJoins) {
                if (!s.byParser || worded) joins.push_back(s);
            }
            std::vector<JoinFigures> totals(joins.size());
            JoinGroups groups;
            for (const ListedSession& listed : sessions) {
                Session session(model, dir.string(), listed.name);
                const std::vector<CutUtterance> cut = CutUtterances(session, p);
                const std::optional<SessionGroups> g = GroupsOf(listed);
                std::vector<SpokenPiece> pieces;
                if (worded) {
                    pieces = ReadSpokenPieces((wordsDir / listed.name).string(), (dir / listed.name).string(),
                                              session.truth);
                }
                for (std::size_t j = 0; j < joins.size(); ++j) {
                    HoldsCommand judge;
                    if (joins[j].byParser) {
                        judge = [&](const Span& u) { return parser->HoldsCommand(pieces, u); };
                    }
                    const JoinFigures f = SimulateJoin(session.truth, cut, joins[j], judge);
                    totals[j].Add(f);
                    if (!g) continue;
                    JoinGroups::In(groups.rooms, g->room, joins.size())[j].Add(f);
                    if (!g->level.empty()) JoinGroups::In(groups.levels, g->level, joins.size())[j].Add(f);
                    JoinGroups::In(groups.both, g->both, joins.size())[j].Add(f);
                }
            }
            std::printf("\n== %s == (round trip %.0f ms; waits and ends in seconds)\n", list,
                        joins.front().roundTrip * 1000);
            PrintJoinHeader();
            for (std::size_t j = 0; j < joins.size(); ++j) PrintJoinRow(joins[j], totals[j]);
            if (groups.rooms.empty()) continue;
            std::string order;
            for (const JoinSettings& s : joins) order += (order.empty() ? "" : "; ") + JoinLabel(s);
            std::printf("per room (%s):\n", order.c_str());
            for (const auto& [label, f] : groups.rooms) PrintJoinGroup(label, f);
            std::printf("per noise level:\n");
            for (const auto& [label, f] : groups.levels) PrintJoinGroup(label, f);
            std::printf("per room and level:\n");
            for (const auto& [label, f] : groups.both) PrintJoinGroup(label, f);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "segmentation_quality: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace kova::quality
