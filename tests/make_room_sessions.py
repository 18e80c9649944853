#!/usr/bin/env python3
"""Makes spoken sessions of rooms that are not quiet, for the segmentation
quality tool and its test:
    make_room_sessions.py OUT_DIR
Each session is OUT_DIR/NAME.wav (16 kHz mono 16-bit) and OUT_DIR/NAME.truth,
one line "START END" (seconds) per command, as placed by this script.

Today's sessions, one espeak-ng voice (listed in sessions.txt):

  clean          ten commands, 1.2-3 s apart, nothing else
  noisy          the same over a pink-noise bed and mains hum
  fast           ten commands 0.45 s apart, spoken faster
  quiet_far      the same ten commands 26 dB down over a pink-noise floor
  background_8   the ten commands with three other voices reading text
                 (reverberated) 8 dB below the speaker
  background_12  the same, 12 dB below
  dictation      one dictation of six phrases with natural pauses (0.2-0.25 s)
                 between them: one command, to be kept whole

The voices corpus: the same kinds of room spoken by twelve voices of two
synthesizers (espeak-ng variants at several speeds and pitches, four of them
its Klatt variants, and flite's awb, slt, rms and kal16), split by voice into a tuning half (tuning.txt) and a
check half (check.txt). Rules and values are chosen on the tuning half only;
the check half is what they are judged on. Per voice VOICE:

  VOICE_natural     ten commands with natural gaps (0.7-2.6 s) in a lightly
                    reverberant room with a faint noise floor
  VOICE_fast        ten commands spoken faster with 0.4-0.55 s gaps
  VOICE_far         ten commands 20-30 dB down, reverberated, over a floor
  VOICE_background  ten commands with other voices talking 8-12 dB below
  VOICE_sounds      ten commands with a non-speech sound in every gap: real
                    ones (a ringing phone, an alarm clock, a bell, a camera
                    shutter, a warning chime) and made ones (a door thump, a
                    cough, typing); no sound is a command
  VOICE_dictation   a dictation of six phrases with short natural pauses,
                    one command to be kept whole
  VOICE_corner      ten commands from across the room: 26-30 dB down, more
                    reverberant than VOICE_far
  VOICE_busy        ten commands in a busy waiting room: other voices talking
                    5-9 dB below, nearer than in VOICE_background, over the
                    room's floor
  VOICE_waiting     ten commands in a lightly reverberant waiting room, other
                    voices talking 6-10 dB below: sessions made after the
                    values above were chosen, to judge them on audio none of
                    them was chosen on
"""
import array
import math
import random
import os
import subprocess
import sys
import tempfile
import wave

RATE = 16000
COMMANDS = [
    "open the chart", "next patient", "close the chart", "get ready", "move up three",
    "open the patient", "next two", "close the patient", "move down four", "hello assistant open the chart",
]
GAPS = [1.2, 2.0, 3.0, 1.6, 2.4, 1.4, 2.8, 1.8, 2.2, 1.5]
BACKGROUND_TEXT = (
    "The weather this week has been mild, with light rain in the mornings and clear skies later in the day. "
    "Several people in the waiting room talked about the football match and the new bakery across the street. "
    "A radio in the corner played the news, then an interview about the city's plans for more bicycle lanes. "
    "Somebody asked at the desk whether the parking garage would stay open during the holidays this year. "
)
BACKGROUND_VOICES = [("en-gb-scotland", 140, 40), ("en-029", 160, 60), ("en-gb-x-rp", 150, 30)]


def run(*args):
    if args[0] == "sox":
        args = ("sox", "-R") + args[1:]  # no random dither: the same sessions every build
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
        data = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        data.byteswap()
    return data.tolist()


def write(path, samples):
    clipped = array.array("h", (max(-32768, min(32767, int(round(s)))) for s in samples))
    if sys.byteorder != "little":
        clipped.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(clipped.tobytes())


def speak(tmp, name, text, voice="en-us", speed=150, pitch=50):
    raw = os.path.join(tmp, name + ".raw.wav")
    run("espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", raw, text)
    return trimmed(tmp, name, raw)


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / max(1, len(samples)))


def place(pieces, gaps, lead=2.0, tail=2.0):
    """The speaker's track and the truth of each piece."""
    track = [0.0] * int(lead * RATE)
    truth = []
    for piece, gap in zip(pieces, gaps):
        start = len(track)
        track.extend(piece)
        truth.append((start / RATE, len(track) / RATE))
        track.extend([0.0] * int(gap * RATE))
    track.extend([0.0] * int(tail * RATE))
    return track, truth


def level_below(samples, speech_rms, below_db):
    """samples scaled so their level stands below_db under speech_rms."""
    return scaled(samples, speech_rms * 10 ** (-below_db / 20) / max(1.0, rms(samples)))


def noise(tmp, name, seconds, kind, volume):
    path = os.path.join(tmp, name + ".wav")
    run("sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, "synth", str(seconds), *kind.split(), "vol",
        str(volume))
    return read(path)


def mix(*tracks):
    n = max(len(t) for t in tracks)
    out = [0.0] * n
    for t in tracks:
        for i, s in enumerate(t):
            out[i] += s
    return out


def scaled(samples, factor):
    return [s * factor for s in samples]


def background(tmp, seconds, speech_rms, below_db):
    """Three voices reading text, each reverberated and looped to the
    session's length, together below_db under the speaker."""
    voices = []
    for i, (voice, speed, pitch) in enumerate(BACKGROUND_VOICES):
        text = BACKGROUND_TEXT[i * 40:] + BACKGROUND_TEXT[:i * 40]
        dry = speak(tmp, "bg%d" % i, text, voice, speed, pitch)
        write(os.path.join(tmp, "bg%d_dry.wav" % i), dry)
        wet = os.path.join(tmp, "bg%d_wet.wav" % i)
        run("sox", os.path.join(tmp, "bg%d_dry.wav" % i), wet, "reverb", "60", "50", "80")
        samples = read(wet)
        need = int(seconds * RATE)
        offset = int(i * 1.3 * RATE)  # the voices do not start together
        voices.append([samples[(offset + j) % len(samples)] for j in range(need)])
    talk = mix(*voices)
    return scaled(talk, speech_rms * 10 ** (-below_db / 20) / rms(talk))


def trimmed(tmp, name, raw):
    """raw at 16 kHz mono with the synthesizer's own leading and trailing
    silence cut, so the truth starts and ends with the voice."""
    out = os.path.join(tmp, name + ".wav")
    run("sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", out,
        "silence", "1", "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%", "reverse")
    return read(out)


class Espeak:
    def __init__(self, voice, speed, pitch):
        self.voice, self.speed, self.pitch = voice, speed, pitch

    def say(self, tmp, name, text, fast=False):
        raw = os.path.join(tmp, name + ".raw.wav")
        speed = int(self.speed * 1.3) if fast else self.speed
        run("espeak-ng", "-v", self.voice, "-s", str(speed), "-p", str(self.pitch), "-w", raw, text)
        return trimmed(tmp, name, raw)


class Flite:
    def __init__(self, voice, stretch=1.0):
        self.voice, self.stretch = voice, stretch

    def say(self, tmp, name, text, fast=False):
        raw = os.path.join(tmp, name + ".raw.wav")
        stretch = self.stretch * (0.75 if fast else 1.0)
        run("flite", "-voice", self.voice, "--setf", "duration_stretch=%.2f" % stretch, "-t", text, "-o", raw)
        return trimmed(tmp, name, raw)


# Split by voice: values are chosen on TUNING alone and judged on CHECK.
TUNING = [
    ("esp_us", Espeak("en-us", 150, 50)),
    ("esp_rp", Espeak("en-gb-x-rp+m3", 165, 35)),
    ("fl_awb", Flite("awb")),
    ("fl_slt", Flite("slt", 1.1)),
]
CHECK = [
    ("esp_f3", Espeak("en-us+f3", 160, 65)),
    ("esp_carib", Espeak("en-029", 135, 45)),
    ("fl_rms", Flite("rms")),
    ("fl_kal", Flite("kal16", 0.9)),
]
# Added later, after the voices above, so their sessions stay as they were:
# espeak-ng's Klatt-synthesizer variants, the ones the voice-activity model
# hears least surely at a distance. Ranked by how many far and across-the-
# room commands the shipped values lost on a trial of each, they went to
# the halves in turn, hardest first to TUNING.
MORE_TUNING = [
    ("esp_klatt2", Espeak("en-us+klatt2", 150, 50)),
    ("esp_klatt6", Espeak("en-us+klatt6", 150, 50)),
]
MORE_CHECK = [
    ("esp_klatt", Espeak("en-us+klatt", 150, 50)),
    ("esp_klatt3", Espeak("en-us+klatt3", 150, 50)),
]
VOICE_COMMANDS = [
    "open the chart", "next patient", "close the chart", "get ready", "move up three", "stop",
    "open the patient", "next two", "close the patient", "move down four", "hello assistant open the chart",
    "zoom in", "start the scan", "previous image", "call the next patient please",
    "hello assistant move the image up two and open the chart",
]
DICTATION = ["enter the following", "the patient reports pain", "in the lower left molar",
             "since last tuesday", "no swelling was seen", "follow up in two weeks"]
REAL_SOUNDS = ["phone-incoming-call", "alarm-clock-elapsed", "bell", "camera-shutter", "dialog-warning"]
SOUND_DIR = "/usr/share/sounds/freedesktop/stereo"


def made_sounds(tmp, rng):
    """A door thump, a cough and typing, made with sox."""
    def synth(name, *args):
        path = os.path.join(tmp, name + ".wav")
        run("sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, *args)
        return read(path)
    thump = synth("thump", "synth", "0.3", "brownnoise", "lowpass", "180", "fade", "0.003", "0.3", "0.27",
                  "vol", "0.9")
    bark = synth("bark", "synth", "0.16", "pinknoise", "bandpass", "900", "700", "fade", "0.005", "0.16", "0.12",
                 "vol", "0.6")
    cough = bark + [0.0] * int(0.12 * RATE) + bark[: int(0.12 * RATE)]
    click = synth("click", "synth", "0.008", "whitenoise", "highpass", "2000", "fade", "0", "0.008", "0.006",
                  "vol", "0.5")
    typing = [0.0] * int(1.6 * RATE)
    at = 0
    while at + len(click) < len(typing):
        for i, s in enumerate(click):
            typing[at + i] += s
        at += int(rng.uniform(0.07, 0.2) * RATE)
    return [thump, cough, typing]


def real_sounds(tmp):
    """The freedesktop event sounds, at most 3 s each, high-passed at 20 Hz:
    some files drift in offset below that, which no loudspeaker plays and
    no microphone's input stage passes."""
    out = []
    for name in REAL_SOUNDS:
        path = os.path.join(tmp, "snd_" + name + ".wav")
        run("sox", os.path.join(SOUND_DIR, name + ".oga"), "-r", str(RATE), "-c", "1", "-b", "16", path,
            "trim", "0", "3", "highpass", "20")
        out.append(read(path))
    return out


def reverberated(tmp, name, samples, amount):
    dry = os.path.join(tmp, name + "_dry.wav")
    wet = os.path.join(tmp, name + "_wet.wav")
    write(dry, samples)
    run("sox", dry, wet, "reverb", str(amount), "50", "60")
    return read(wet)[: len(samples)]


def voices_corpus(tmp, out, background_talk, sounds, save):
    tuning, check = [], []
    voices = [(name, voice, True) for name, voice in TUNING] + [(name, voice, False) for name, voice in CHECK]
    voices += [(name, voice, True) for name, voice in MORE_TUNING] + [(name, voice, False) for name, voice in MORE_CHECK]
    for index, (name, voice, tunes) in enumerate(voices):
        rng = random.Random(1000 + index)
        texts = [VOICE_COMMANDS[(index * 3 + i) % len(VOICE_COMMANDS)] for i in range(10)]
        said = [voice.say(tmp, "%s_c%d" % (name, i), t) for i, t in enumerate(texts)]
        fast = [voice.say(tmp, "%s_f%d" % (name, i), t, fast=True) for i, t in enumerate(texts)]
        speech_rms = rms([s for c in said for s in c])
        sessions = []

        def keep(kind, samples, spans):
            save("%s_%s" % (name, kind), samples, spans)
            sessions.append("%s_%s" % (name, kind))

        # Levels are set against this voice's own speech level.
        def at_level(samples, below_db):
            return level_below(samples, speech_rms, below_db)

        gaps = [rng.uniform(0.7, 2.6) for _ in said]
        track, truth = place(said, gaps)
        seconds = len(track) / RATE
        room = at_level(noise(tmp, "n%d" % index, seconds, "pinknoise", 0.05), 45)
        keep("natural", mix(reverberated(tmp, name + "nat", track, 20), room), truth)

        track, truth = place(fast, [rng.uniform(0.4, 0.55) for _ in fast])
        keep("fast", mix(track, room[: len(track)]), truth)

        down = rng.uniform(20, 30)
        track, truth = place(said, gaps)
        far = scaled(reverberated(tmp, name + "far", track, 60), 10 ** (-down / 20))
        keep("far", mix(far, room), truth)

        below = rng.uniform(8, 12)
        talk = background_talk[index % len(background_talk)]
        keep("background", mix(track, at_level(talk[: len(track)], below)), truth)

        # Every gap holds one sound, with at least 0.6 s clear on either side.
        order = list(range(len(sounds)))
        rng.shuffle(order)
        pieces, spans, place_at = [], [], [0.0] * int(2.0 * RATE)
        for i, c in enumerate(said):
            start = len(place_at)
            place_at.extend(c)
            spans.append((start / RATE, len(place_at) / RATE))
            sound = sounds[order[i % len(order)]]
            place_at.extend([0.0] * int(rng.uniform(0.6, 1.0) * RATE))
            place_at.extend(at_level(sound, rng.uniform(-3, 6)))
            place_at.extend([0.0] * int(rng.uniform(0.6, 1.0) * RATE))
        place_at.extend([0.0] * int(2.0 * RATE))
        keep("sounds", mix(place_at, room[: len(place_at)]), spans)

        parts = [voice.say(tmp, "%s_d%d" % (name, i), t) for i, t in enumerate(DICTATION)]
        track, spans = place(parts, [rng.uniform(0.18, 0.26) for _ in parts[:-1]] + [0.0])
        keep("dictation", track, [(spans[0][0], spans[-1][1])])

        # The speaker across the room: the far end of the far range, in a
        # more reverberant room. Drawn from its own generator so the sessions
        # above stay as they were.
        corner_rng = random.Random(3000 + index)
        down = corner_rng.uniform(26, 30)
        track, truth = place(said, [corner_rng.uniform(0.7, 2.6) for _ in said])
        corner = scaled(reverberated(tmp, name + "corner", track, 80), 10 ** (-down / 20))
        keep("corner", mix(corner, room[: len(corner)]), truth)

        # Waiting rooms: the others talk nearer than in "background", so
        # their words rise close to the speaker's level right before a
        # command. Each from its own generator, with its own stretch of the
        # talk.
        def waiting_room(seed, rotation, below, speaker_reverb):
            room_rng = random.Random(seed + index)
            track, truth = place(said, [room_rng.uniform(0.7, 2.6) for _ in said])
            talk = background_talk[(index + rotation) % len(background_talk)]
            at = room_rng.randrange(len(talk))
            talk = (talk[at:] + talk[:at]) * (1 + len(track) // len(talk))
            others = at_level(talk[: len(track)], room_rng.uniform(*below))
            if speaker_reverb:
                track = reverberated(tmp, name + "waiting", track, speaker_reverb)
            return mix(track, others, room[: len(track)]), truth

        keep("busy", *waiting_room(4000, 1, (5, 9), 0))
        keep("waiting", *waiting_room(5000, 2, (6, 10), 20))
        (tuning if tunes else check).extend(sessions)
    for list_name, names in (("tuning.txt", tuning), ("check.txt", check)):
        with open(os.path.join(out, list_name), "w") as f:
            f.write("".join(n + "\n" for n in names))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    sessions = []
    with tempfile.TemporaryDirectory() as tmp:
        commands = [speak(tmp, "c%d" % i, text) for i, text in enumerate(COMMANDS)]
        speech_rms = rms([s for c in commands for s in c])
        speaker, truth = place(commands, GAPS)
        seconds = len(speaker) / RATE
        listed = []

        def save(name, samples, spans):
            write(os.path.join(out, name + ".wav"), samples)
            with open(os.path.join(out, name + ".truth"), "w") as f:
                for start, end in spans:
                    f.write("%.3f %.3f\n" % (start, end))
            listed.append(name)

        save("clean", speaker, truth)
        bed = mix(noise(tmp, "pink", seconds, "pinknoise", 0.03), noise(tmp, "hum", seconds, "sine 50", 0.01))
        save("noisy", mix(speaker, bed), truth)
        fast_commands = [speak(tmp, "f%d" % i, text, speed=185) for i, text in enumerate(COMMANDS)]
        fast, fast_truth = place(fast_commands, [0.45] * len(COMMANDS))
        save("fast", fast, fast_truth)
        floor = noise(tmp, "floor", seconds, "pinknoise", 0.002)
        save("quiet_far", mix(scaled(speaker, 10 ** (-26 / 20)), floor), truth)
        for below in (8, 12):
            save("background_%d" % below, mix(speaker, background(tmp, seconds, speech_rms, below)), truth)
        phrases = ["enter the following", "the patient reports pain", "in the lower left molar",
                   "since last tuesday", "no swelling was seen", "follow up in two weeks"]
        parts = [speak(tmp, "d%d" % i, text) for i, text in enumerate(phrases)]
        dictation, spans = place(parts, [0.25, 0.2, 0.25, 0.2, 0.25, 0.0])
        save("dictation", dictation, [(spans[0][0], spans[-1][1])])
        sessions = list(listed)

        # Background talk for the voices corpus: today's three readers, the
        # track rotated so each voice meets another stretch of it.
        talk = background(tmp, 60, speech_rms, 0)
        shift = len(talk) // 4
        talks = [talk[i * shift:] + talk[:i * shift] for i in range(4)]
        rng = random.Random(7)
        voices_corpus(tmp, out, talks, real_sounds(tmp) + made_sounds(tmp, rng), save)
    with open(os.path.join(out, "sessions.txt"), "w") as f:
        for name in sessions:
            f.write(name + "\n")


if __name__ == "__main__":
    main()
