#!/usr/bin/env bash
# Speaks a short session of commands with espeak-ng into one 16 kHz mono
# WAV file: 1.5 s of silence, then each command followed by 2 s of silence.
set -euo pipefail
out="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
parts=()
i=0
for phrase in "hello assistant, open the chart" "next patient" "move up three" "close the chart"; do
    espeak-ng -v en-us -s 140 -w "$tmp/$i.raw.wav" "$phrase"
    sox "$tmp/$i.raw.wav" -r 16000 -c 1 -b 16 "$tmp/$i.wav" pad 0 2
    parts+=("$tmp/$i.wav")
    i=$((i + 1))
done
sox -n -r 16000 -c 1 -b 16 "$tmp/lead.wav" trim 0 1.5
mkdir -p "$(dirname "$out")"
sox "$tmp/lead.wav" "${parts[@]}" "$out"
