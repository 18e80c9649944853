#!/usr/bin/env python3
"""Makes spoken sessions of rooms that are not quiet, with espeak-ng and sox,
for the segmentation quality tool and its test:
    make_room_sessions.py OUT_DIR
Each session is OUT_DIR/NAME.wav (16 kHz mono 16-bit) and OUT_DIR/NAME.truth,
one line "START END" (seconds) per command, as placed by this script:

  clean          ten commands, 1.2-3 s apart, nothing else
  noisy          the same over a pink-noise bed and mains hum
  fast           ten commands 0.45 s apart, spoken faster
  quiet_far      the same ten commands 26 dB down over a pink-noise floor
  background_8   the ten commands with three other voices reading text
                 (reverberated) 8 dB below the speaker
  background_12  the same, 12 dB below
  dictation      one dictation of six phrases with natural pauses (0.2-0.25 s)
                 between them: one command, to be kept whole
sessions.txt lists them for the quality tool."""
import math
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
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
        data = w.readframes(w.getnframes())
    return [int.from_bytes(data[i:i + 2], "little", signed=True) for i in range(0, len(data), 2)]


def write(path, samples):
    clipped = bytearray()
    for s in samples:
        clipped += max(-32768, min(32767, int(round(s)))).to_bytes(2, "little", signed=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(clipped))


def speak(tmp, name, text, voice="en-us", speed=150, pitch=50):
    raw = os.path.join(tmp, name + ".raw.wav")
    out = os.path.join(tmp, name + ".wav")
    run("espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", raw, text)
    # 16 kHz mono, with espeak's own leading and trailing silence cut, so the
    # truth starts and ends with the voice.
    run("sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", out,
        "silence", "1", "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%", "reverse")
    return read(out)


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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    sessions = []
    with tempfile.TemporaryDirectory() as tmp:
        commands = [speak(tmp, "c%d" % i, text) for i, text in enumerate(COMMANDS)]
        speech_rms = rms([s for c in commands for s in c])
        speaker, truth = place(commands, GAPS)
        seconds = len(speaker) / RATE

        def save(name, samples, spans):
            write(os.path.join(out, name + ".wav"), samples)
            with open(os.path.join(out, name + ".truth"), "w") as f:
                for start, end in spans:
                    f.write("%.3f %.3f\n" % (start, end))
            sessions.append(name)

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
    with open(os.path.join(out, "sessions.txt"), "w") as f:
        for name in sessions:
            f.write(name + "\n")


if __name__ == "__main__":
    main()
