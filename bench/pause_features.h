#pragma once
// What tells a pause inside a phrase from a gap between two phrases, as the
// segmenter sees them. For every pause of a session's NAME.pauses and every
// gap of at most kLongestGap seconds between consecutive phrases of its
// NAME.truth, one row of what the core measured over it while stepping the
// session under the given values (score, the buffer's own and smoothed
// energy, the floor the end rules count from), the level and pitch of the
// speech on either side, and whether the core ended an utterance inside it;
// then, per feature and for the best pair, the best single-threshold
// separation of pauses from gaps. Used by the segmentation quality tool's
// --pause-features.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "segmentation_quality.h"
#include "session_list.h"

namespace kova::quality {

// Gaps longer than this are parted by the minimum silence alone.
inline constexpr double kLongestGap = 0.8;
// The stretch either side of a pause or gap whose level and pitch are taken.
inline constexpr int kSideBuffers = 6;  // 0.3 s
// Pitch is searched from 60 to 400 Hz; a buffer whose normalised
// autocorrelation peak stays below kVoicedCorrelation is unvoiced.
inline constexpr int kShortestLag = 40;
inline constexpr int kLongestLag = 267;
inline constexpr double kVoicedCorrelation = 0.6;
inline constexpr double kOctaveShare = 0.9;

inline constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// The features of one row, in the order of the file's columns after the
// row's labels.
enum PauseFeature : int {
    kLength,
    kSpeechBefore,
    kMinScore,
    kMeanScore,
    kMinEnergyOverFloor,
    kMinSmoothedOverFloor,
    kLevelBefore,
    kLevelAfter,
    kLevelBeforeOverFloor,
    kLevelAfterMinusBefore,
    kLevelSlope,
    kPitchEnd,
    kPitchSlope,
    kEndAfter,
    kScoreToEnd,
    kSmoothedOverFloorAtEnd,
    kSpeechBeforeShare,  // the speech before over the session's median phrase
    kPauseFeatures
};
inline constexpr const char* kPauseFeatureNames[kPauseFeatures] = {
    "length",           "speech_before",       "min_score",   "mean_score",    "min_energy_over_floor",
    "min_smoothed_over_floor", "level_before", "level_after", "level_before_over_floor",
    "level_after_minus_before", "level_slope", "pitch_end",   "pitch_slope",
    "end_after", "mean_score_to_end", "smoothed_over_floor_at_end", "speech_before_share"};

struct PauseRow {
    std::string list, session, room, level;
    bool pause = false;  // a pause inside a phrase, else a gap between two
    bool endedInside = false;  // the core decided an end inside it (or one buffer after)
    std::array<double, kPauseFeatures> f{};
};

// The pauses of NAME.pauses: one line per phrase, "START END" pairs.
inline std::vector<std::vector<Span>> ReadPauseSpans(const std::string& path) {
    std::vector<std::vector<Span>> phrases;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream values(line);
        std::vector<Span> pauses;
        for (Span s{}; values >> s.start >> s.end;) pauses.push_back(s);
        phrases.push_back(pauses);
    }
    return phrases;
}

// The pitch of the buffer at b of samples (Hz), from the strongest
// normalised autocorrelation over 60-400 Hz; none when unvoiced.
inline double BufferPitch(const std::vector<int16_t>& samples, long b) {
    if (b < 0 || static_cast<std::size_t>((b + 1) * kBufferSamples) > samples.size()) return kNone;
    const int16_t* x = samples.data() + b * kBufferSamples;
    const int n = static_cast<int>(kBufferSamples);
    double r[kLongestLag + 2] = {};
    double best = 0;
    for (int lag = kShortestLag; lag <= kLongestLag + 1; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (int j = 0; j + lag < n; ++j) {
            const double a = x[j], c = x[j + lag];
            xy += a * c;
            xx += a * a;
            yy += c * c;
        }
        r[lag] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        if (lag <= kLongestLag) best = std::max(best, r[lag]);
    }
    if (best < kVoicedCorrelation) return kNone;
    // The shortest lag whose peak comes near the best: a voice's period
    // repeats at twice and three times it almost as strongly.
    int bestLag = kShortestLag;
    for (int lag = kShortestLag + 1; lag <= kLongestLag; ++lag) {
        if (r[lag] >= kOctaveShare * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            bestLag = lag;
            break;
        }
    }
    return 16000.0 / bestLag;
}

// The least-squares slope of ys over xs (per unit of x); none with fewer
// than two points.
inline double Slope(const std::vector<double>& xs, const std::vector<double>& ys) {
    const std::size_t n = xs.size();
    if (n < 2) return kNone;
    double mx = 0, my = 0;
    for (std::size_t j = 0; j < n; ++j) mx += xs[j], my += ys[j];
    mx /= n, my /= n;
    double sxy = 0, sxx = 0;
    for (std::size_t j = 0; j < n; ++j) sxy += (xs[j] - mx) * (ys[j] - my), sxx += (xs[j] - mx) * (xs[j] - mx);
    return sxx > 0 ? sxy / sxx : kNone;
}

// The rows of one session, stepped under p through the tool's own path.
inline std::vector<PauseRow> MeasurePauses(Session& session, const std::string& dir, const std::string& list,
                                           const ListedSession& listed, const Params& p) {
    struct Seen {
        float energy, smoothed, score, floor;
    };
    std::vector<Seen> seen;
    std::vector<long> endBuffers;
    ForEachEvent(
        session.scores, p,
        [&](std::size_t i, const SegmentEvent& e) {
            if (e.kind != SegmentKind::Started) endBuffers.push_back(static_cast<long>(i));
        },
        [&](std::size_t, float energy, const SegmenterCore& core) {
            const SegmenterView v = core.LastStep();
            // The floor an end inside the stretch would count from: the
            // utterance's, or the room's where none is under way.
            seen.push_back({energy, v.smoothed, v.score, v.endFloor > 0 ? v.endFloor : v.floor});
        });
    const long buffers = static_cast<long>(seen.size());
    const std::vector<int16_t>& samples = session.scores.Samples();

    // The stretch [a, b) of seconds as buffers: those lying wholly inside,
    // or the one holding its middle when none does.
    auto inside = [&](double a, double b, long& first, long& last) {
        first = static_cast<long>(std::ceil(a * 20.0 - 1e-9));
        last = static_cast<long>(std::floor(b * 20.0 + 1e-9)) - 1;
        if (last < first) first = last = static_cast<long>((a + b) * 10.0);
        first = std::clamp(first, 0L, buffers - 1);
        last = std::clamp(last, first, buffers - 1);
    };
    // The level of a side: the mean energy of its louder half.
    auto level = [&](long from, long to) {
        std::vector<double> e;
        for (long j = std::max(0L, from); j <= std::min(to, buffers - 1); ++j) e.push_back(seen[j].energy);
        if (e.empty()) return kNone;
        std::sort(e.rbegin(), e.rend());
        const std::size_t half = (e.size() + 1) / 2;
        double sum = 0;
        for (std::size_t j = 0; j < half; ++j) sum += e[j];
        return sum / half;
    };

    auto row = [&](bool pause, double a, double b, double speechStart) {
        PauseRow r;
        r.list = list;
        r.session = listed.name;
        r.room = listed.room.empty() ? "-" : listed.room;
        r.level = listed.level.empty() ? "-" : listed.level;
        r.pause = pause;
        long first = 0, last = 0;
        inside(a, b, first, last);
        const double floor = seen[first].floor;
        double minScore = 1, sumScore = 0, minEnergy = 1e9, minSmoothed = 1e9;
        for (long j = first; j <= last; ++j) {
            minScore = std::min(minScore, static_cast<double>(seen[j].score));
            sumScore += seen[j].score;
            minEnergy = std::min(minEnergy, static_cast<double>(seen[j].energy));
            minSmoothed = std::min(minSmoothed, static_cast<double>(seen[j].smoothed));
        }
        // The speech's last buffer and the next one's first.
        const long before = static_cast<long>(std::floor(a * 20.0 - 1e-9));
        const long after = static_cast<long>(std::ceil(b * 20.0 - 1e-9));
        r.f[kLength] = b - a;
        r.f[kSpeechBefore] = a - speechStart;
        r.f[kMinScore] = minScore;
        r.f[kMeanScore] = sumScore / (last - first + 1);
        r.f[kMinEnergyOverFloor] = minEnergy - floor;
        r.f[kMinSmoothedOverFloor] = minSmoothed - floor;
        r.f[kLevelBefore] = level(before - kSideBuffers + 1, before);
        r.f[kLevelAfter] = level(after, after + kSideBuffers - 1);
        r.f[kLevelBeforeOverFloor] = r.f[kLevelBefore] - floor;
        r.f[kLevelAfterMinusBefore] = r.f[kLevelAfter] - r.f[kLevelBefore];
        std::vector<double> t, e, pt, semitones;
        for (long j = before - kSideBuffers + 1; j <= before; ++j) {
            if (j < 0 || j >= buffers) continue;
            t.push_back(j * 0.05);
            e.push_back(seen[j].energy);
            const double hz = BufferPitch(samples, j);
            if (!std::isnan(hz)) {
                pt.push_back(j * 0.05);
                semitones.push_back(12.0 * std::log2(hz / 100.0));
            }
        }
        // Per 0.3 s, the stretch a phrase's end falls over.
        r.f[kLevelSlope] = Slope(t, e) * kSideBuffers * 0.05;
        r.f[kPitchEnd] = semitones.empty() ? kNone : 100.0 * std::exp2(semitones.back() / 12.0);
        r.f[kPitchSlope] = Slope(pt, semitones) * kSideBuffers * 0.05;
        // Where the core decided an end inside it: how far in, the mean
        // score up to there and how far the smoothed energy stood above the
        // floor there (what a rule deciding at that buffer sees).
        r.f[kEndAfter] = r.f[kScoreToEnd] = r.f[kSmoothedOverFloorAtEnd] = kNone;
        for (long end : endBuffers) {
            if (end < first || end > last + 1 || r.endedInside) continue;
            r.endedInside = true;
            const long at = std::min(end, buffers - 1);
            double sum = 0;
            for (long j = first; j <= at; ++j) sum += seen[j].score;
            r.f[kEndAfter] = (at + 1) * 0.05 - a;
            r.f[kScoreToEnd] = sum / (at - first + 1);
            r.f[kSmoothedOverFloorAtEnd] = seen[at].smoothed - floor;
        }
        return r;
    };

    std::vector<PauseRow> rows;
    const std::vector<Span>& truth = session.truth;
    const std::vector<std::vector<Span>> pauses = ReadPauseSpans(dir + "/" + listed.name + ".pauses");
    for (std::size_t c = 0; c < truth.size() && c < pauses.size(); ++c) {
        for (const Span& s : pauses[c]) rows.push_back(row(true, s.start, s.end, truth[c].start));
    }
    for (std::size_t c = 1; c < truth.size(); ++c) {
        const double gap = truth[c].start - truth[c - 1].end;
        if (gap > 0 && gap <= kLongestGap) rows.push_back(row(false, truth[c - 1].end, truth[c].start, truth[c - 1].start));
    }
    // How long this speaker's phrases run: what a first word is short
    // against.
    std::vector<double> lengths;
    for (const Span& s : truth) lengths.push_back(s.end - s.start);
    const double typical = lengths.empty() ? kNone : Median(lengths);
    for (PauseRow& r : rows) r.f[kSpeechBeforeShare] = r.f[kSpeechBefore] / typical;
    return rows;
}

inline void WritePauseRows(std::ostream& out, const std::vector<PauseRow>& rows) {
    out << "list\tsession\troom\tlevel\tkind\tended_inside";
    for (const char* name : kPauseFeatureNames) out << "\t" << name;
    out << "\n";
    for (const PauseRow& r : rows) {
        out << r.list << "\t" << r.session << "\t" << r.room << "\t" << r.level << "\t" << (r.pause ? "pause" : "gap")
            << "\t" << (r.endedInside ? 1 : 0);
        for (double v : r.f) {
            if (std::isnan(v)) {
                out << "\tNA";
            } else {
                char text[32];
                std::snprintf(text, sizeof text, "\t%.4f", v);
                out << text;
            }
        }
        out << "\n";
    }
}

// Real speakers, synthetic voices and the Korean voice, by the list's name.
inline std::string VoiceOf(const std::string& list) {
    if (list.find("real") != std::string::npos) return "real";
    if (list.find("ko") != std::string::npos) return "Korean";
    return "synthetic";
}

// One side of a threshold: a row is held for a pause when its feature lies
// above t (or below, for a feature lower in pauses); a row without the
// feature never is.
struct Cut {
    int feature = 0;
    bool above = true;
    double t = 0;
    bool Holds(const PauseRow& r) const {
        const double v = r.f[feature];
        return !std::isnan(v) && (above ? v > t : v < t);
    }
};

struct Separation {
    double kept = 0;    // share of pauses held
    double merged = 0;  // share of gaps held
};

template <typename Holds>
Separation Score(const std::vector<const PauseRow*>& rows, const Holds& holds) {
    int pauses = 0, gaps = 0, kept = 0, merged = 0;
    for (const PauseRow* r : rows) {
        const bool h = holds(*r);
        if (r->pause) {
            ++pauses;
            kept += h;
        } else {
            ++gaps;
            merged += h;
        }
    }
    return {pauses ? static_cast<double>(kept) / pauses : 0, gaps ? static_cast<double>(merged) / gaps : 0};
}

// The candidate thresholds of a feature: its gaps' values (each one the
// last a threshold can pass before holding that gap too), thinned to at
// most n.
inline std::vector<double> GapValues(const std::vector<const PauseRow*>& rows, int feature, std::size_t n) {
    std::vector<double> v;
    for (const PauseRow* r : rows) {
        if (!r->pause && !std::isnan(r->f[feature])) v.push_back(r->f[feature]);
    }
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    if (v.size() > n) {
        std::vector<double> thin;
        for (std::size_t j = 0; j < n; ++j) thin.push_back(v[j * (v.size() - 1) / (n - 1)]);
        v = thin;
    }
    // Past both ends: nothing or every row held.
    v.insert(v.begin(), -1e9);
    v.push_back(1e9);
    return v;
}

// The best single threshold of feature: the most pauses held with at most
// share of the gaps held too.
inline std::pair<Cut, Separation> BestCut(const std::vector<const PauseRow*>& rows, int feature, double share,
                                          std::size_t n = 100000) {
    std::pair<Cut, Separation> best{{feature, true, 1e9}, {}};
    for (bool above : {true, false}) {
        for (double t : GapValues(rows, feature, n)) {
            const Cut c{feature, above, t};
            const Separation s = Score(rows, [&](const PauseRow& r) { return c.Holds(r); });
            if (s.merged <= share + 1e-12 && s.kept > best.second.kept) best = {c, s};
        }
    }
    return best;
}

struct PairCut {
    Cut a, b;
    bool both = false;  // both must hold; else either
    Separation s;
};

// The best pair of features at each share of gaps held: either or both of
// two thresholds.
inline std::vector<PairCut> BestPairs(const std::vector<const PauseRow*>& rows, const std::vector<double>& shares) {
    constexpr std::size_t kGrid = 16;
    std::vector<PairCut> best(shares.size());
    for (int fa = 0; fa < kPauseFeatures; ++fa) {
        const std::vector<double> as = GapValues(rows, fa, kGrid);
        for (int fb = fa + 1; fb < kPauseFeatures; ++fb) {
            const std::vector<double> bs = GapValues(rows, fb, kGrid);
            for (bool aboveA : {true, false}) {
                for (bool aboveB : {true, false}) {
                    for (double ta : as) {
                        for (double tb : bs) {
                            const Cut a{fa, aboveA, ta}, b{fb, aboveB, tb};
                            for (bool both : {true, false}) {
                                const Separation s = Score(rows, [&](const PauseRow& r) {
                                    return both ? a.Holds(r) && b.Holds(r) : a.Holds(r) || b.Holds(r);
                                });
                                for (std::size_t k = 0; k < shares.size(); ++k) {
                                    if (s.merged <= shares[k] + 1e-12 && s.kept > best[k].s.kept) best[k] = {a, b, both, s};
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    return best;
}

// The best end that only waits: it ends after a silence of `wait` seconds,
// or of `longWait` when the speech before lies below `shortSpeech` (by
// feature: in seconds, or as a share of the speaker's phrases). An ideal
// rule: it knows where each silence began and hears no noise, so no end
// rule of these two features can do better.
struct WaitRule {
    double wait = 0, longWait = 0, shortSpeech = 0;
    Separation s;
};
inline WaitRule BestWait(const std::vector<const PauseRow*>& rows, int feature, bool fewestGaps, double bound) {
    std::vector<double> lengths = GapValues(rows, kLength, 60), speech = GapValues(rows, feature, 40);
    for (const PauseRow* r : rows) {
        if (r->pause) lengths.push_back(r->f[kLength] + 1e-6);
    }
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    WaitRule best;
    bool any = false;
    for (double wait : lengths) {
        for (double longWait : lengths) {
            if (longWait < wait) continue;
            for (double shortSpeech : speech) {
                const Separation s = Score(rows, [&](const PauseRow& r) {
                    return r.f[kLength] < (r.f[feature] < shortSpeech ? longWait : wait);
                });
                // Either the most pauses held with at most `bound` of the
                // gaps, or the fewest gaps held with at least `bound` of
                // the pauses.
                const bool ok = fewestGaps ? s.kept >= bound - 1e-12 : s.merged <= bound + 1e-12;
                const bool better = fewestGaps ? s.merged < best.s.merged : s.kept > best.s.kept;
                if (ok && (!any || better)) best = {wait, longWait, shortSpeech, s}, any = true;
            }
        }
    }
    return best;
}

inline std::string CutText(const Cut& c) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %s %.3g", kPauseFeatureNames[c.feature], c.above ? ">" : "<", c.t);
    return text;
}

// The separation tables, as Markdown: per voice, all rows and the rows the
// core ended inside; every feature's best cut at each share of gaps held,
// then the best pair.
inline void PrintSeparation(const std::vector<PauseRow>& rows) {
    const std::vector<double> shares = {0.02, 0.05, 0.10};
    for (bool endedOnly : {false, true}) {
        std::printf("\n%s\n", endedOnly ? "Only the pauses and gaps the core ended an utterance inside:"
                                        : "Every pause and gap:");
        for (const char* voice : {"real", "synthetic", "Korean", "all"}) {
            std::vector<const PauseRow*> of;
            int pauses = 0, gaps = 0;
            for (const PauseRow& r : rows) {
                if ((VoiceOf(r.list) != voice && std::string(voice) != "all") || (endedOnly && !r.endedInside)) continue;
                of.push_back(&r);
                (r.pause ? pauses : gaps)++;
            }
            std::printf("\n%s: %d pauses, %d gaps\n\n| feature | pauses held, gaps held <= 2 %% | <= 5 %% | <= 10 %% |\n"
                        "| --- | --- | --- | --- |\n",
                        voice, pauses, gaps);
            if (pauses == 0 || gaps == 0) continue;
            for (int f = 0; f < kPauseFeatures; ++f) {
                std::printf("| %s |", kPauseFeatureNames[f]);
                for (double share : shares) {
                    const auto [c, s] = BestCut(of, f, share);
                    std::printf(" %.0f %% (%s, gaps %.1f %%) |", 100 * s.kept, CutText(c).c_str(), 100 * s.merged);
                }
                std::printf("\n");
            }
            std::printf("| best pair |");
            for (const PairCut& b : BestPairs(of, shares)) {
                std::printf(" %.0f %% (%s %s %s, gaps %.1f %%) |", 100 * b.s.kept, CutText(b.a).c_str(),
                            b.both ? "and" : "or", CutText(b.b).c_str(), 100 * b.s.merged);
            }
            std::printf("\n");
            if (!endedOnly) {
                for (int feature : {kSpeechBefore, kSpeechBeforeShare}) {
                    const WaitRule few = BestWait(of, feature, false, 0.01);
                    const WaitRule all = BestWait(of, feature, true, 0.99);
                    // (a wait below every silence: it ends at once)
                    std::printf("\nThe best wait, longer after %s: at most 1 %% of the gaps held, %.1f %% of the pauses "
                                "(%.2f s, or %.2f s below %.3g); at least 99 %% of the pauses held, %.1f %% of the gaps "
                                "(%.2f s, or %.2f s below %.3g)\n",
                                kPauseFeatureNames[feature], 100 * few.s.kept, std::max(0.0, few.wait), few.longWait,
                                few.shortSpeech, 100 * all.s.merged, std::max(0.0, all.wait), all.longWait,
                                all.shortSpeech);
                }
            }
            std::fflush(stdout);
        }
    }
}

}  // namespace kova::quality
