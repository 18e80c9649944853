#!/usr/bin/env python3
"""Makes sessions of real recorded speakers, and of a Korean synthetic voice,
for the segmentation quality tool and its test:
    make_real_sessions.py OUT_DIR SOUNDS_DIR [DRAW]
SOUNDS_DIR holds Debian's unpacked Asterisk prompt packages
(usr/share/asterisk/sounds: asterisk-core-sounds-{es,fr,it,ru}-wav,
asterisk-prompt-it-menardi-wav, asterisk-prompt-es-co,
asterisk-prompt-fr-armelle). Each session is OUT_DIR/NAME.wav (16 kHz mono
16-bit) and OUT_DIR/NAME.truth, one line "START END" (seconds) per phrase.

The prompts are professional speakers recorded for telephone menus: 8 kHz,
nothing above 4 kHz. They are used whole, as spoken: phrases of 1 to 3.5 s
with the pauses and breaths inside them kept; only the silence before the
first and after the last sound is cut, so a phrase's truth runs from its
first sound to its last. Split by speaker into real_tuning.txt and
real_check.txt; rules are chosen on the tuning half only. Per speaker:

  NAME_natural     ten phrases with natural gaps (0.7-2.6 s), lightly
                   reverberant, over a faint floor
  NAME_fast        the ten phrases 0.35-0.5 s apart
  NAME_far         20-30 dB down, reverberated, over the floor
  NAME_background  other speakers talking 8-12 dB below
  NAME_sounds      a sound in every gap: the freedesktop event sounds and
                   telephone tones made here (a two-tone ring, a dial tone,
                   a warbling 1 kHz alarm) at several levels; no sound is a
                   phrase

The Korean voice (espeak-ng -v ko) speaks one-word clinic commands in the
same rooms, one voice in ko_tuning.txt and another in ko_check.txt.

DRAW (default 0, what the tests use) draws other prompts of the same
speakers and other rooms: a value chosen on draw 0 can be judged on phrases
it was never run on.
"""
import glob
import math
import os
import random
import sys
import tempfile

# The helpers of the synthetic sessions: the same sox calls, files and mixing.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_room_sessions import (RATE, REAL_SOUNDS, level_below, mix, noise, place, read, real_sounds,  # noqa: E402
                                reverberated, rms, run, scaled, write)
# Speaker name, prompt folder, half. Split by speaker; men and women, and
# every language, on both sides where the packages allow.
SPEAKERS = [
    ("allison", "es_MX_f_Allison", "tuning"),
    ("carlo", "it_IT_m_Carlo", "tuning"),
    ("ivr_ru", "ru_RU_f_IvrvoiceRU", "tuning"),
    ("armelle", "fr", "tuning"),
    ("june", "fr_CA_f_June", "check"),
    ("menardi", "it_IT_f_Menardi", "check"),
    ("es_co", "es", "check"),
]
KOREAN = [
    ("ko_m", ("ko", 150, 45), "tuning"),
    ("ko_f", ("ko+f3", 165, 60), "check"),
]
KOREAN_COMMANDS = ["다음", "이전", "시작", "정지", "확대", "축소", "촬영", "저장", "취소", "확인"]


def trimmed(tmp, name, source):
    """source at 16 kHz mono with only the silence before the first and
    after the last sound cut; the pauses inside are kept."""
    out = os.path.join(tmp, name + ".wav")
    run("sox", source, "-r", str(RATE), "-c", "1", "-b", "16", out, "highpass", "60",
        "silence", "1", "0.02", "1%", "reverse", "silence", "1", "0.02", "1%", "reverse")
    return read(out)


def prompts(tmp, sounds_dir, folder, key, count, rng):
    """count whole prompts of one speaker, 1 to 3.5 s once their outer
    silence is cut, drawn at random from the speaker's folder."""
    files = sorted(glob.glob(os.path.join(sounds_dir, folder, "*.wav")) +
                   glob.glob(os.path.join(sounds_dir, folder, "*.gsm")))
    rng.shuffle(files)
    chosen = []
    for i, path in enumerate(files):
        samples = trimmed(tmp, "%s_p%d" % (key, i), path)
        if 1.0 * RATE <= len(samples) <= 3.5 * RATE:
            chosen.append(samples)
            if len(chosen) == count:
                break
    assert len(chosen) == count, "too few prompts in " + folder
    return chosen


def tones():
    """Telephone tones and an alarm, made here: a North American two-tone
    ring (440 + 480 Hz, 0.8 s on, 0.4 s off, twice), a dial tone (350 +
    440 Hz, 1.5 s) and a 1 kHz tone warbling 100 Hz either way 8 times a
    second (1.5 s)."""
    def two_tone(f1, f2, seconds):
        n = int(seconds * RATE)
        return [6000 * (math.sin(2 * math.pi * f1 * i / RATE) + math.sin(2 * math.pi * f2 * i / RATE))
                for i in range(n)]
    burst = two_tone(440, 480, 0.8)
    ring = burst + [0.0] * int(0.4 * RATE) + burst
    dial = two_tone(350, 440, 1.5)
    warble, phase = [], 0.0
    for i in range(int(1.5 * RATE)):
        phase += 2 * math.pi * (1000 + 100 * math.sin(2 * math.pi * 8 * i / RATE)) / RATE
        warble.append(10000 * math.sin(phase))
    return [ring, dial, warble]


def rooms(tmp, out_dir, name, said, index, others, sounds, save, draw):
    """The five rooms of one speaker's phrases; returns the sessions' names."""
    rng = random.Random(2000 + index + 10000 * draw)
    speech_rms = rms([s for c in said for s in c])
    sessions = []

    def keep(kind, samples, spans):
        save("%s_%s" % (name, kind), samples, spans)
        sessions.append("%s_%s" % (name, kind))

    def at_level(samples, below_db):
        return level_below(samples, speech_rms, below_db)

    gaps = [rng.uniform(0.7, 2.6) for _ in said]
    track, truth = place(said, gaps)
    room = at_level(noise(tmp, "n%d" % index, len(track) / RATE + 1, "pinknoise", 0.05), 45)
    keep("natural", mix(reverberated(tmp, name + "nat", track, 20), room[: len(track)]), truth)

    fast, fast_truth = place(said, [rng.uniform(0.35, 0.5) for _ in said])
    keep("fast", mix(fast, room[: len(fast)]), fast_truth)

    down = rng.uniform(20, 30)
    far = scaled(reverberated(tmp, name + "far", track, 60), 10 ** (-down / 20))
    keep("far", mix(far, room[: len(far)]), truth)

    talk = others * (1 + len(track) // max(1, len(others)))
    at = rng.randrange(len(others))
    talk = talk[at:] + talk[:at]
    keep("background", mix(track, at_level(talk[: len(track)], rng.uniform(8, 12)), room[: len(track)]), truth)

    order = list(range(len(sounds)))
    rng.shuffle(order)
    placed, spans, sound_spans = [0.0] * int(2.0 * RATE), [], []
    for i, c in enumerate(said):
        start = len(placed)
        placed.extend(c)
        spans.append((start / RATE, len(placed) / RATE))
        sound_name, sound = sounds[order[i % len(order)]]
        placed.extend([0.0] * int(rng.uniform(0.6, 1.0) * RATE))
        sound_start = len(placed)
        placed.extend(at_level(sound, rng.uniform(-3, 10)))
        sound_spans.append((sound_start / RATE, len(placed) / RATE, sound_name))
        placed.extend([0.0] * int(rng.uniform(0.6, 1.0) * RATE))
    placed.extend([0.0] * int(2.0 * RATE))
    room = at_level(noise(tmp, "ns%d" % index, len(placed) / RATE + 1, "pinknoise", 0.05), 45)
    keep("sounds", mix(placed, room[: len(placed)]), spans)
    # Where each sound lies, to tell which of them were taken for speech.
    with open(os.path.join(out_dir, name + "_sounds.sounds"), "w") as f:
        f.write("".join("%.3f %.3f %s\n" % s for s in sound_spans))
    return sessions


def main():
    out, sounds_dir = sys.argv[1], sys.argv[2]
    draw = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    os.makedirs(out, exist_ok=True)
    lists = {"real_tuning": [], "real_check": [], "ko_tuning": [], "ko_check": []}
    with tempfile.TemporaryDirectory() as tmp:
        def save(name, samples, spans):
            write(os.path.join(out, name + ".wav"), samples)
            with open(os.path.join(out, name + ".truth"), "w") as f:
                for start, end in spans:
                    f.write("%.3f %.3f\n" % (start, end))

        sounds = list(zip(REAL_SOUNDS + ["two-tone ring", "dial tone", "warbling alarm"], real_sounds(tmp) + tones()))
        phrases = {}
        for index, (name, folder, half) in enumerate(SPEAKERS):
            phrases[name] = prompts(tmp, sounds_dir, folder, name, 10, random.Random(100 + index + 10000 * draw))
        for index, (name, folder, half) in enumerate(SPEAKERS):
            # The others in the room: the next two speakers' phrases, run
            # together and reverberated.
            others = []
            for k in (1, 2):
                for p in phrases[SPEAKERS[(index + k) % len(SPEAKERS)][0]]:
                    others.extend(p)
                    others.extend([0.0] * int(0.15 * RATE))
            others = reverberated(tmp, name + "others", others, 60)
            lists["real_" + half] += rooms(tmp, out, name, phrases[name], index, others, sounds, save, draw)
        for index, (name, (voice, speed, pitch), half) in enumerate(KOREAN):
            said = []
            for i, word in enumerate(KOREAN_COMMANDS):
                raw = os.path.join(tmp, "%s_%d.raw.wav" % (name, i))
                run("espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", raw, word)
                said.append(trimmed(tmp, "%s_%d" % (name, i), raw))
            others = []
            for p in phrases[SPEAKERS[index][0]] + phrases[SPEAKERS[index + 4][0]]:
                others.extend(p)
                others.extend([0.0] * int(0.15 * RATE))
            others = reverberated(tmp, name + "others", others, 60)
            lists["ko_" + half] += rooms(tmp, out, name, said, 50 + index, others, sounds, save, draw)
    for list_name, names in lists.items():
        with open(os.path.join(out, list_name + ".txt"), "w") as f:
            f.write("".join(n + "\n" for n in names))


if __name__ == "__main__":
    main()
