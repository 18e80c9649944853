#!/usr/bin/env python3
"""What tells a pause inside a phrase from a gap between two phrases, on
sessions with their truth and the pauses placed inside each phrase
(tests/make_noisy_room_sessions.py writes NAME.pauses):
    pause_features.py SESSION_DIR LIST PLOT_DIR
PLOT_DIR holds what `segmentation_quality ... --only LIST --plot PLOT_DIR`
wrote: each session's trace (time, smoothed energy, floor, score, own
energy per 50 ms buffer) and its utterances. For every pause inside a phrase
of 0.2-0.4 s and every gap between phrases of 0.35-0.5 s it measures, over
the buffers inside it and the 0.3 s either side: the score and energy across
it, how far the floor and the energy stand above the room's own noise (the
first 1.5 s of the session, before any speech), the level and the pitch on
each side, how long the speech before it ran, and whether the level and the
pitch fell over the last 0.3 s before it as a phrase's end falls; and
whether the segmenter ended an utterance inside it. Per feature it prints
the medians of both kinds and how often a pause ranks below a gap (0.5: the
feature tells nothing; 0 or 1: it parts them), over every level and at each.
"""
import math
import os
import sys
import wave

import numpy as np

RATE = 16000


def read_wav(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)


def spans(path):
    out = []
    with open(path) as f:
        for line in f:
            v = [float(x) for x in line.split()]
            out.append(list(zip(v[0::2], v[1::2])))
    return out


def pitch(x):
    """The strongest autocorrelation lag between 60 and 400 Hz, as Hz, and
    its strength (0-1); None for too little signal."""
    if len(x) < 640:
        return None, 0.0
    x = x - np.mean(x)
    n = len(x)
    spectrum = np.fft.rfft(x * np.hanning(n), 2 * n)
    ac = np.fft.irfft(np.abs(spectrum) ** 2)[:n]
    if ac[0] <= 0:
        return None, 0.0
    low, high = RATE // 400, RATE // 60
    lag = low + int(np.argmax(ac[low:high]))
    return RATE / lag, ac[lag] / ac[0]


def voiced_pitch(samples, a, b):
    """The pitch of [a, b) seconds in 50 ms pieces, the median of the voiced
    ones (strength at least 0.4)."""
    found = []
    t = a
    while t + 0.05 <= b:
        f, strength = pitch(samples[int(t * RATE):int((t + 0.05) * RATE)])
        if f and strength >= 0.4:
            found.append(f)
        t += 0.05
    return float(np.median(found)) if found else None


def semitones(f1, f2):
    return 12 * math.log2(f2 / f1) if f1 and f2 else None


class Trace:
    def __init__(self, path):
        rows = np.loadtxt(path, comments="#")
        self.time, self.smoothed, self.floor, self.score, self.energy = rows.T
        # Buffer i covers [time - 0.05, time).
        self.start = self.time - 0.05

    def inside(self, a, b):
        return (self.start >= a - 1e-6) & (self.time <= b + 1e-6)

    def mean(self, column, a, b):
        m = self.inside(a, b)
        return float(np.mean(column[m])) if m.any() else None


def features(trace, samples, cuts, room, a, b, run_before):
    f = {}
    f["length s"] = b - a
    f["score mean"] = trace.mean(trace.score, a, b)
    m = trace.inside(a, b)
    f["score max"] = float(np.max(trace.score[m])) if m.any() else None
    f["own energy - room"] = trace.mean(trace.energy, a, b) - room if m.any() else None
    f["own energy min - room"] = float(np.min(trace.energy[m])) - room if m.any() else None
    f["floor - room"] = trace.mean(trace.floor, a, b) - room if m.any() else None
    before = trace.mean(trace.energy, a - 0.3, a)
    after = trace.mean(trace.energy, b, b + 0.3)
    f["level after - before"] = after - before if before is not None and after is not None else None
    f["level before - room"] = before - room if before is not None else None
    pb, pa = voiced_pitch(samples, a - 0.3, a), voiced_pitch(samples, b, b + 0.3)
    f["pitch after - before (st)"] = semitones(pb, pa)
    f["speech before s"] = run_before
    late, early = trace.mean(trace.energy, a - 0.15, a), trace.mean(trace.energy, a - 0.45, a - 0.15)
    f["level fall before"] = early - late if late is not None and early is not None else None
    f["pitch fall before (st)"] = semitones(voiced_pitch(samples, a - 0.15, a), voiced_pitch(samples, a - 0.45, a - 0.15))
    # The segmenter ended an utterance inside it (the end stands where the
    # silence began, so up to the gap's end plus a buffer).
    f["ended inside"] = 1.0 if any(a - 0.05 <= end <= b + 0.35 and start < a for start, end in cuts) else 0.0
    return f


def rank_share(pauses, gaps):
    """How often a pause's value lies below a gap's (ties count half)."""
    p, g = np.array(pauses), np.array(gaps)
    if not len(p) or not len(g):
        return float("nan")
    below = (p[:, None] < g[None, :]).mean()
    ties = (p[:, None] == g[None, :]).mean()
    return below + ties / 2


def main():
    session_dir, list_name, plot_dir = sys.argv[1:4]
    rows = []  # (kind, level, features)
    with open(os.path.join(session_dir, list_name)) as f:
        listed = [line.split() for line in f if line.strip()]
    for name, room_kind, level in listed:
        trace = Trace(os.path.join(plot_dir, name + ".trace"))
        samples = read_wav(os.path.join(session_dir, name + ".wav"))
        cuts = [tuple(s) for s in np.loadtxt(os.path.join(plot_dir, name + ".cut"), ndmin=2)]
        truth = [s[0] for s in spans(os.path.join(session_dir, name + ".truth"))]
        pauses = spans(os.path.join(session_dir, name + ".pauses"))
        room = float(np.median(trace.energy[trace.time <= 1.5]))
        tag = level if level != "-" else room_kind
        for i, (start, end) in enumerate(truth):
            run_start = start
            for a, b in pauses[i]:
                if 0.2 <= b - a <= 0.4:
                    rows.append(("pause", tag, features(trace, samples, cuts, room, a, b, a - run_start)))
                run_start = b
            if i + 1 < len(truth):
                a, b = end, truth[i + 1][0]
                if 0.35 <= b - a <= 0.5:
                    rows.append(("gap", tag, features(trace, samples, cuts, room, a, b, end - run_start)))
    names = list(rows[0][2].keys())
    for tag in ["all", "35", "25", "15", "far", "moving"]:
        chosen = [r for r in rows if tag == "all" or r[1] == tag]
        p = [r[2] for r in chosen if r[0] == "pause"]
        g = [r[2] for r in chosen if r[0] == "gap"]
        if not p or not g:
            continue
        print("\n== %s: %d pauses inside phrases, %d gaps between them" % (tag, len(p), len(g)))
        print("%-28s %12s %12s %12s" % ("feature", "pause median", "gap median", "pause < gap"))
        for n in names:
            pv = [x[n] for x in p if x[n] is not None]
            gv = [x[n] for x in g if x[n] is not None]
            if not pv or not gv:
                continue
            print("%-28s %12.2f %12.2f %12.2f" % (n, np.median(pv), np.median(gv), rank_share(pv, gv)))
        ended = [x for x in p if x["ended inside"]]
        kept = [x for x in p if not x["ended inside"]]
        print("pauses ended inside: %d of %d; floor - room where ended %.2f, where kept %.2f" % (
            len(ended), len(p), np.median([x["floor - room"] for x in ended]) if ended else float("nan"),
            np.median([x["floor - room"] for x in kept]) if kept else float("nan")))
        print("gaps parted (an utterance ended inside): %d of %d" % (sum(x["ended inside"] for x in g), len(g)))


if __name__ == "__main__":
    main()
