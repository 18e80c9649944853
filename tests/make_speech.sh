#!/usr/bin/env bash
# Makes the spoken test audio with espeak-ng and sox (16 kHz mono 16-bit):
#   one_command.wav     1.5 s silence, "open the chart", 1.5 s silence
#   three_commands.wav  1.5 s silence, then three commands 2 s apart
#   soak_session.wav    three_commands.wav fifty times (about ten minutes)
# The leading silence outlasts the segmenter's warm-up (22 buffers, 1.1 s).
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
say() {  # name text
    espeak-ng -v en-us -s 150 -w "$tmp/$1.raw.wav" "$2"
    sox -R "$tmp/$1.raw.wav" -r 16000 -c 1 -b 16 "$tmp/$1.wav"
}
say a "open the chart"
say b "next three"
say c "hello assistant close the chart"
sox -R "$tmp/a.wav" "$out/one_command.wav" pad 1.5 1.5
sox -R "$tmp/a.wav" "$tmp/a2.wav" pad 1.5 2
sox -R "$tmp/b.wav" "$tmp/b2.wav" pad 0 2
sox -R "$tmp/c.wav" "$tmp/c2.wav" pad 0 1.5
sox -R "$tmp/a2.wav" "$tmp/b2.wav" "$tmp/c2.wav" "$out/three_commands.wav"
# Ten minutes of the three commands over and over, for the soak test.
sox -R "$out/three_commands.wav" "$out/soak_session.wav" repeat 49
