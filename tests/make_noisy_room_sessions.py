#!/usr/bin/env python3
"""Makes sessions of speech in real rooms, the room's noise mixed over the
whole recording (speech and gaps alike), for the segmentation quality tool
and its test:
    make_noisy_room_sessions.py OUT_DIR ASTERISK_SOUNDS FILLETS_SOUNDS MUSIC_DIR
ASTERISK_SOUNDS is usr/share/asterisk/sounds of Debian's unpacked Asterisk
prompt packages, FILLETS_SOUNDS usr/share/games/fillets-ng/sound of the
unpacked fillets-ng-data-cs and fillets-ng-data-nl, MUSIC_DIR
usr/share/asterisk/moh of asterisk-moh-opsound-wav. Each session is
OUT_DIR/room_NAME.wav (16 kHz mono 16-bit), OUT_DIR/room_NAME.truth (one "START END"
line in seconds per phrase) and OUT_DIR/room_NAME.pauses (one line per phrase:
the "START END" of each pause inside it, as placed; empty for a phrase
without one, so a pause's neighbourhood can be measured).

Speakers, split by speaker into a tuning and a check half (values are
chosen on the tuning half only):
  real     voice actors of a game's dialogue (Czech and Dutch, its two main
           characters "m" and "v" of each language: conversational lines
           with natural pauses inside them) and two professional speakers
           of Debian's Asterisk prompts per half
  synth    one espeak-ng and one flite voice per half
  ko       a Korean espeak-ng voice speaking one-word clinic commands
Each real or synthetic speaker says short phrases of two or three words
with a pause of 0.2-0.4 s inside (the real ones cut at natural pauses from
longer lines, the synthetic ones said word by word) and some whole lines
of 1-4 s. Gaps between phrases are 0.35-0.5 s (four in ten) or 0.7-2 s.

Rooms, each with its own phrases; the noisy rooms at 35, 25 and 15 dB below
the speech's active level (the same phrases, gaps and noise at each level):
  vent      ventilation: pink and brown noise, each drifting a few dB over
            seconds
  hum       mains hum at 50 Hz with harmonics, and a fan
  monitor   a patient monitor's beep once a second (over the speech too),
            over a faint ventilation floor
  music     waiting-room music
  talkers   several other talkers (the game's other characters), reverberant
  impulses  doors, steps, typing and the freedesktop event sounds, anywhere
            (over the speech too), over a faint ventilation floor
and, at one level each:
  far       the speaker 20-26 dB down across a reverberant room, over a
            ventilation floor 45 dB below the speaker at the microphone
  moving    the speaker's level moving up to 8 dB either way from one
            phrase to the next, over a ventilation floor 35 dB down
The truth is marked on the clean speech before anything is mixed. The
lists (room_real_tuning.txt, room_real_check.txt, room_synth_*, room_ko_*)
give each session's name, room and level ("-" for one level).
"""
import concurrent.futures
import glob
import os
import random
import subprocess
import sys
import tempfile
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_room_sessions import Espeak, Flite, REAL_SOUNDS, SOUND_DIR  # noqa: E402

RATE = 16000
LEVELS = [35, 25, 15]
NOISY_ROOMS = ["vent", "hum", "monitor", "music", "talkers", "impulses"]
PHRASES_PER_SESSION = 8
SHORT_PER_SESSION = 5  # short phrases with a pause inside; the rest whole lines

# Name, where the voice comes from, half. Split by speaker; both languages
# and both main characters of the game on each side.
REAL = [
    ("cs_m", ("fillets", "cs", "m"), "tuning"),
    ("nl_v", ("fillets", "nl", "v"), "tuning"),
    ("allison", ("asterisk", "es_MX_f_Allison"), "tuning"),
    ("carlo", ("asterisk", "it_IT_m_Carlo"), "tuning"),
    ("cs_v", ("fillets", "cs", "v"), "check"),
    ("nl_m", ("fillets", "nl", "m"), "check"),
    ("june", ("asterisk", "fr_CA_f_June"), "check"),
    ("menardi", ("asterisk", "it_IT_f_Menardi"), "check"),
]
SYNTH = [
    ("esp_us", Espeak("en-us", 150, 50), "tuning"),
    ("fl_awb", Flite("awb"), "tuning"),
    ("esp_f3", Espeak("en-us+f3", 160, 65), "check"),
    ("fl_rms", Flite("rms"), "check"),
]
KOREAN = [
    ("ko_m", Espeak("ko", 150, 45), "tuning"),
    ("ko_f", Espeak("ko+f3", 165, 60), "check"),
]
KOREAN_COMMANDS = ["다음", "이전", "시작", "정지", "확대", "축소", "촬영", "저장", "취소", "확인"]
# Said word by word with a pause between: the names and numbers a real
# speaker breathes inside.
SHORT_PHRASES = [
    ["front", "left"], ["side", "right"], ["five", "five"], ["zoom", "in"], ["next", "patient"],
    ["move", "up", "three"], ["open", "the chart"], ["upper", "right", "six"], ["close", "the chart"],
    ["lower", "left"], ["two", "four"], ["start", "the scan"], ["back", "one"], ["tooth", "eighteen"],
]
WHOLE_PHRASES = [
    "open the chart", "next patient", "close the chart", "move up three", "open the patient",
    "move down four", "start the scan", "previous image", "call the next patient please",
    "hello assistant open the chart",
]


def run(*args):
    if args[0] == "sox":
        args = ("sox", "-R") + args[1:]  # no random dither: the same sessions every build
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)


def write(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.clip(np.round(samples), -32768, 32767).astype("<i2").tobytes())


def decoded(tmp, source, name, *effects):
    """source at 16 kHz mono (a stereo file mixed down)."""
    out = os.path.join(tmp, name + ".wav")
    run("sox", source, "-r", str(RATE), "-c", "1", "-b", "16", out, *effects)
    return read(out)


def reverberated(tmp, name, samples, amount):
    dry, wet = os.path.join(tmp, name + "_dry.wav"), os.path.join(tmp, name + "_wet.wav")
    write(dry, samples)
    run("sox", dry, wet, "reverb", str(amount), "50", "80")
    return read(wet)[: len(samples)]


def frame_db(x, frame=160):
    n = len(x) // frame
    e = np.mean(x[: n * frame].reshape(n, frame) ** 2, axis=1)
    return 10 * np.log10(e + 1e-3)


def active_level(x):
    """The RMS over the 10 ms frames within 30 dB of the loudest (the 99th
    percentile of frames): a track's level while it sounds, so speech with
    long gaps and a beep once a second are measured as they are heard."""
    db = frame_db(x)
    active = db > np.percentile(db, 99) - 30
    return np.sqrt(np.mean(10 ** (db[active] / 10)))


def at_level(x, reference, below_db):
    return x * (reference * 10 ** (-below_db / 20) / max(1e-9, active_level(x)))


def chunks(x):
    """The sounding stretches of clean speech, as sample spans: 10 ms frames
    within 15 dB of the line's loud frames (its 95th percentile), gaps
    shorter than 0.2 s bridged (a stop's closure is no pause), and sounds
    shorter than 60 ms dropped. The actors speak fluently, and some of the
    recordings carry an echo that fills a pause to 15-20 dB below the
    voice, so a pause is where the voice fell that far."""
    if len(x) < RATE // 10:
        return []
    db = frame_db(x)
    on = db > np.percentile(db, 95) - 15
    spans, start = [], None
    for i, v in enumerate(np.append(on, False)):
        if v and start is None:
            start = i
        elif not v and start is not None:
            spans.append([start, i])
            start = None
    merged = []
    for s in spans:
        if merged and s[0] - merged[-1][1] < 20:
            merged[-1][1] = s[1]
        else:
            merged.append(s)
    return [(s * 160, e * 160) for s, e in merged if e - s >= 6]


class Phrase:
    """A phrase's clean samples, where its sound starts and ends in them,
    and the pauses inside (seconds from the samples' start)."""
    def __init__(self, samples, start, end, pauses):
        self.samples, self.start, self.end, self.pauses = samples, start, end, pauses


def cut(x, first, last, spans):
    """The speech of spans[first..last] of a line, cut at the pauses around
    them (40 ms before the first sound, 60 ms after the last, faded)."""
    a = max(0, spans[first][0] - 640)
    b = min(len(x), spans[last][1] + 960)
    if first > 0:
        a = max(a, (spans[first - 1][1] + spans[first][0]) // 2)
    if last + 1 < len(spans):
        b = min(b, (spans[last][1] + spans[last + 1][0]) // 2)
    piece = x[a:b].copy()
    fade = min(160, len(piece) // 4)
    piece[:fade] *= np.linspace(0, 1, fade)
    piece[len(piece) - fade:] *= np.linspace(1, 0, fade)
    pauses = [((spans[k][1] - a) / RATE, (spans[k + 1][0] - a) / RATE) for k in range(first, last)]
    return Phrase(piece, (spans[first][0] - a) / RATE, (spans[last][1] - a) / RATE, pauses)


def short_phrase(x, spans, rng):
    """Two or three neighbouring sounds of a line with pauses of 0.2-0.4 s
    between them, each 0.15-1.5 s long, 0.6-3 s in all: a short phrase
    with a natural pause inside, cut at the pauses around it. None if the
    line has no such place."""
    places = []
    for words in (2, 3):
        for i in range(len(spans) - words + 1):
            group = spans[i:i + words]
            gaps = [(group[k + 1][0] - group[k][1]) / RATE for k in range(words - 1)]
            lengths = [(e - s) / RATE for s, e in group]
            total = (group[-1][1] - group[0][0]) / RATE
            if all(0.2 <= g <= 0.4 for g in gaps) and all(0.15 <= v <= 1.5 for v in lengths) and 0.6 <= total <= 3:
                places.append((i, i + words - 1))
    if not places:
        return None
    first, last = places[rng.randrange(len(places))]
    return cut(x, first, last, spans)


def whole_line(x, spans):
    """A line as it is, 1-4 s from its first sound to its last."""
    if not spans or not 1.0 <= (spans[-1][1] - spans[0][0]) / RATE <= 4.0:
        return None
    return cut(x, 0, len(spans) - 1, spans)


def real_phrases(tmp, pool, files, key, short_count, whole_count, rng):
    """short_count short phrases and whole_count whole lines of one speaker,
    each from its own line, the lines drawn at random; where the speaker's
    lines hold too few short phrases, whole lines take their places."""
    files = list(files)
    rng.shuffle(files)
    shorts, wholes = [], []
    for at in range(0, len(files), 16):
        batch = files[at:at + 16]
        lines = list(pool.map(lambda f: decoded(tmp, f[1], "%s_%d" % (key, at + f[0]), "highpass", "60"),
                              enumerate(batch)))
        for x in lines:
            spans = chunks(x)
            if len(shorts) < short_count:
                p = short_phrase(x, spans, rng)
                if p:
                    shorts.append(p)
                    continue
            if len(wholes) < short_count + whole_count:
                p = whole_line(x, spans)
                if p:
                    wholes.append(p)
        if len(shorts) == short_count and len(wholes) >= whole_count:
            break
    missing = short_count - len(shorts)
    if len(wholes) < whole_count + missing:
        raise SystemExit("make_noisy_room_sessions: too few lines for " + key)
    return shorts + wholes[whole_count:whole_count + missing], wholes[:whole_count]


def synthetic_phrases(tmp, pool, voice, key, short_count, whole_count, rng):
    """Short phrases said word by word with a pause of 0.2-0.4 s between
    the words, and whole commands said in one go."""
    def say(args):
        name, text = args
        x = voice.say(tmp, name, text)
        return np.asarray(x, dtype=np.float64)
    shorts_text = [SHORT_PHRASES[rng.randrange(len(SHORT_PHRASES))] for _ in range(short_count)]
    wholes_text = [WHOLE_PHRASES[rng.randrange(len(WHOLE_PHRASES))] for _ in range(whole_count)]
    jobs = [("%s_s%d_%d" % (key, i, k), w) for i, words in enumerate(shorts_text) for k, w in enumerate(words)]
    jobs += [("%s_w%d" % (key, i), t) for i, t in enumerate(wholes_text)]
    said = dict(zip([j[0] for j in jobs], pool.map(say, jobs)))
    shorts = []
    for i, words in enumerate(shorts_text):
        parts, pauses, at = [], [], 0
        for k in range(len(words)):
            x = said["%s_s%d_%d" % (key, i, k)]
            if k:
                gap = int(rng.uniform(0.2, 0.4) * RATE)
                pauses.append((at / RATE, (at + gap) / RATE))
                parts.append(np.zeros(gap))
                at += gap
            parts.append(x)
            at += len(x)
        shorts.append(Phrase(np.concatenate(parts), 0.0, at / RATE, pauses))
    wholes = [Phrase(said["%s_w%d" % (key, i)], 0.0, len(said["%s_w%d" % (key, i)]) / RATE, [])
              for i in range(whole_count)]
    return shorts, wholes


def korean_phrases(tmp, pool, voice, key, count, rng):
    words = [KOREAN_COMMANDS[rng.randrange(len(KOREAN_COMMANDS))] for _ in range(count)]
    said = pool.map(lambda a: np.asarray(voice.say(tmp, "%s_%d" % (key, a[0]), a[1]), dtype=np.float64),
                    enumerate(words))
    return [Phrase(x, 0.0, len(x) / RATE, []) for x in said]


def placed(phrases, rng, gains=None):
    """The speaker's track (2 s before the first phrase and after the last),
    the truth of each phrase and the pauses inside each."""
    parts, truth, pauses, at = [np.zeros(2 * RATE)], [], [], 2 * RATE
    for i, p in enumerate(phrases):
        x = p.samples * (10 ** (gains[i] / 20) if gains else 1.0)
        base = at / RATE
        truth.append((base + p.start, base + p.end))
        pauses.append([(base + a, base + b) for a, b in p.pauses])
        parts.append(x)
        at += len(x)
        if i + 1 < len(phrases):
            gap = int((rng.uniform(0.35, 0.5) if rng.random() < 0.4 else rng.uniform(0.7, 2.0)) * RATE)
            parts.append(np.zeros(gap))
            at += gap
    parts.append(np.zeros(2 * RATE))
    return np.concatenate(parts), truth, pauses


# ---------------------------------------------------------------- noises
def shaped_noise(n, rng, slope, low=20.0, high=None):
    """Gaussian noise whose power falls as 1/f**slope (1: pink, 2: brown),
    nothing below low (or above high) Hz, unit RMS."""
    size = 1 << (n - 1).bit_length()  # a power of two: the transform of a prime length takes seconds
    spectrum = np.fft.rfft(rng.standard_normal(size))
    f = np.fft.rfftfreq(size, 1.0 / RATE)
    shape = np.zeros_like(f)
    band = f >= low
    if high:
        band &= f <= high
    shape[band] = f[band] ** (-slope / 2)
    x = np.fft.irfft(spectrum * shape, size)[:n]
    return x / np.sqrt(np.mean(x ** 2))


def drift(n, rng, db):
    """A gain wandering smoothly up to db either way over seconds."""
    t = np.arange(n) / RATE
    g = sum(np.sin(2 * np.pi * t / rng.uniform(2, 9) + rng.uniform(0, 2 * np.pi)) for _ in range(3))
    return 10 ** (db * g / 3 / 20)


def ventilation(n, rng):
    return shaped_noise(n, rng, 1) * drift(n, rng, 3) + 0.7 * shaped_noise(n, rng, 2) * drift(n, rng, 3)


def hum_and_fan(n, rng):
    t = np.arange(n) / RATE
    hum = sum(a * np.sin(2 * np.pi * 50 * k * t + rng.uniform(0, 2 * np.pi))
              for k, a in zip(range(1, 9), [1.0, 0.6, 0.45, 0.3, 0.2, 0.15, 0.1, 0.08]))
    hum /= np.sqrt(np.mean(hum ** 2))
    # A fan: broadband air noise, beating at its blades' rate.
    blades = 1 + 0.25 * np.sin(2 * np.pi * rng.uniform(18, 30) * t)
    fan = shaped_noise(n, rng, 1, 80, 4000) * blades
    return 0.7 * hum + fan


def monitor_beeps(n, rng):
    """A 960 Hz beep (with its second harmonic) of 120 ms once a second."""
    t = np.arange(int(0.12 * RATE)) / RATE
    beep = np.sin(2 * np.pi * 960 * t) + 0.25 * np.sin(2 * np.pi * 1920 * t)
    ramp = int(0.005 * RATE)
    beep[:ramp] *= np.linspace(0, 1, ramp)
    beep[-ramp:] *= np.linspace(1, 0, ramp)
    x = np.zeros(n)
    at = int(rng.uniform(0, 1) * RATE)
    while at + len(beep) < n:
        x[at:at + len(beep)] += beep
        at += RATE
    return x


def impulse_track(n, rng, events):
    """The events at random, one every 0.6-2.4 s, anywhere in the track, each
    at its own level within 4 dB."""
    x = np.zeros(n)
    at = int(rng.uniform(0.2, 1.5) * RATE)
    while at < n:
        e = events[rng.randrange(len(events))]
        e = e / active_level(e) * 10 ** (rng.uniform(-4, 4) / 20)
        m = min(len(e), n - at)
        x[at:at + m] += e[:m]
        at += int(rng.uniform(0.6, 2.4) * RATE)
    return x


def impulse_sounds(tmp, rng):
    """Door thumps, footsteps, typing and the freedesktop event sounds."""
    def synth(name, *args):
        path = os.path.join(tmp, name + ".wav")
        run("sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, *args)
        return read(path)
    door = synth("door", "synth", "0.4", "brownnoise", "lowpass", "200", "fade", "0.002", "0.4", "0.35", "vol", "0.9")
    step = synth("step", "synth", "0.09", "pinknoise", "lowpass", "600", "fade", "0.002", "0.09", "0.08", "vol", "0.8")
    steps = np.zeros(int(2.6 * RATE))
    for k in range(5):
        s = int(k * rng.uniform(0.45, 0.6) * RATE)
        steps[s:s + len(step)] += step[: len(steps) - s]
    click = synth("click", "synth", "0.008", "whitenoise", "highpass", "2000", "fade", "0", "0.008", "0.006")
    typing = np.zeros(int(1.8 * RATE))
    at = 0
    while at + len(click) < len(typing):
        typing[at:at + len(click)] += click
        at += int(rng.uniform(0.07, 0.22) * RATE)
    sounds = [decoded(tmp, os.path.join(SOUND_DIR, s + ".oga"), "fd_" + s, "trim", "0", "2", "highpass", "20")
              for s in REAL_SOUNDS + ["message", "complete"]]
    return [door, steps, typing] + sounds


def talk_track(tmp, pool, fillets_dir, seconds, rng):
    """Four other talkers at once, each a run of the game's other characters'
    lines with short gaps, reverberated."""
    files = sorted(f for f in glob.glob(os.path.join(fillets_dir, "*", "*", "*.ogg"))
                   if (os.path.basename(f).split("-") + ["", ""])[1] not in ("m", "v"))
    rng.shuffle(files)
    lines = list(pool.map(lambda a: decoded(tmp, a[1], "other_%d" % a[0], "highpass", "60"), enumerate(files[:120])))
    n = int(seconds * RATE)
    voices = []
    for v in range(4):
        parts = []
        for x in lines[v::4]:
            parts.append(x / max(1.0, active_level(x)))
            parts.append(np.zeros(int(rng.uniform(0.1, 0.6) * RATE)))
        track = np.concatenate(parts)
        while len(track) < n:
            track = np.concatenate([track, track])
        voices.append(reverberated(tmp, "talker%d" % v, track[:n], 70))
    return sum(voices)


def music_track(tmp, music_dir):
    pieces = [decoded(tmp, f, "moh_%d" % i, "highpass", "40")
              for i, f in enumerate(sorted(glob.glob(os.path.join(music_dir, "*.wav"))))]
    return pieces


def excerpt(long_track, n, rng):
    at = rng.randrange(max(1, len(long_track) - n))
    x = long_track[at:at + n]
    return np.concatenate([x, np.zeros(n - len(x))]) if len(x) < n else x


def main():
    out, asterisk_dir, fillets_dir, music_dir = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    lists = {}
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(4) as pool:
        noise_rng = np.random.default_rng(45)
        rng = random.Random(45)
        events = impulse_sounds(tmp, rng)
        talk = talk_track(tmp, pool, fillets_dir, 240, rng)
        music = music_track(tmp, music_dir)

        def save(name, room, level, track, truth, pauses, kind, half):
            name = "room_" + name  # apart from the other scripts' sessions of the same speakers
            write(os.path.join(out, name + ".wav"), track)
            with open(os.path.join(out, name + ".truth"), "w") as f:
                f.write("".join("%.3f %.3f\n" % s for s in truth))
            with open(os.path.join(out, name + ".pauses"), "w") as f:
                f.write("".join(" ".join("%.3f %.3f" % p for p in ps) + "\n" for ps in pauses))
            lists.setdefault("room_%s_%s" % (kind, half), []).append("%s %s %s" % (name, room, level))

        speakers = [(n, ("real", s), h) for n, s, h in REAL] + [(n, ("synth", v), h) for n, v, h in SYNTH]
        speakers += [(n, ("ko", v), h) for n, v, h in KOREAN]
        sets = len(NOISY_ROOMS) + 2
        for index, (name, (kind, source), half) in enumerate(speakers):
            srng = random.Random(4500 + index)
            shorts_n, wholes_n = SHORT_PER_SESSION * sets, (PHRASES_PER_SESSION - SHORT_PER_SESSION) * sets
            if kind == "real" and source[0] == "fillets":
                files = glob.glob(os.path.join(fillets_dir, "*", source[1], "*-%s-*.ogg" % source[2]))
                shorts, wholes = real_phrases(tmp, pool, sorted(files), name, shorts_n, wholes_n, srng)
            elif kind == "real":
                files = glob.glob(os.path.join(asterisk_dir, source[1], "*.wav"))
                shorts, wholes = real_phrases(tmp, pool, sorted(files), name, shorts_n, wholes_n, srng)
            elif kind == "synth":
                shorts, wholes = synthetic_phrases(tmp, pool, source, name, shorts_n, wholes_n, srng)
            else:
                shorts, wholes = korean_phrases(tmp, pool, source, name, PHRASES_PER_SESSION * sets, srng), []
            if not wholes:
                groups = [shorts[i::sets] for i in range(sets)]
            else:
                groups = []
                for i in range(sets):
                    g = shorts[i * SHORT_PER_SESSION:(i + 1) * SHORT_PER_SESSION] + \
                        wholes[i * (PHRASES_PER_SESSION - SHORT_PER_SESSION):(i + 1) * (PHRASES_PER_SESSION - SHORT_PER_SESSION)]
                    srng.shuffle(g)
                    groups.append(g)
            for r, room in enumerate(NOISY_ROOMS):
                track, truth, pauses = placed(groups[r], srng)
                n = len(track)
                speech = active_level(track)
                seed = 100 * index + r
                if room == "vent":
                    bed = ventilation(n, np.random.default_rng(seed))
                elif room == "hum":
                    bed = hum_and_fan(n, np.random.default_rng(seed))
                elif room == "monitor":
                    bed = monitor_beeps(n, random.Random(seed))
                elif room == "music":
                    bed = excerpt(music[index % len(music)], n, random.Random(seed))
                elif room == "talkers":
                    bed = excerpt(talk, n, random.Random(seed))
                else:
                    bed = impulse_track(n, random.Random(seed), events)
                floor = None
                if room in ("monitor", "impulses"):
                    floor = at_level(ventilation(n, np.random.default_rng(seed + 50)), speech, 45)
                for level in LEVELS:
                    mixed = track + at_level(bed, speech, level)
                    if floor is not None:
                        mixed = mixed + floor
                    save("%s_%s_%d" % (name, room, level), room, level, mixed, truth, pauses, kind, half)
            # Across a reverberant room, over the room's floor.
            track, truth, pauses = placed(groups[-2], srng)
            speech = active_level(track)
            far = reverberated(tmp, name + "_far", track, 90) * 10 ** (-srng.uniform(20, 26) / 20)
            bed = at_level(ventilation(len(far), np.random.default_rng(100 * index + 60)), speech, 45)
            save(name + "_far", "far", "-", far + bed, truth, pauses, kind, half)
            # Nearer and farther from one phrase to the next.
            gains = [srng.uniform(-8, 8) for _ in groups[-1]]
            track, truth, pauses = placed(groups[-1], srng, gains)
            bed = at_level(ventilation(len(track), np.random.default_rng(100 * index + 70)), active_level(track), 35)
            save(name + "_moving", "moving", "-", track + bed, truth, pauses, kind, half)
    for list_name, lines in lists.items():
        with open(os.path.join(out, list_name + ".txt"), "w") as f:
            f.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
