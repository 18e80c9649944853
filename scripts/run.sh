#!/usr/bin/env bash
# The main job, end to end: installs what it needs, builds the library and
# its tools, speaks a short session of commands with espeak-ng, starts the
# reference recognition server on loopback and lets the demo host listen to
# the session through the replay device, printing each utterance's text and
# command string.
#
# To listen to a microphone instead, run from the repository root:
#   build/tools/kova-asr-server --vocab cfg/kova_vocab.json &
#   build/tools/kova-listen                # ALSA "default"; Ctrl-C stops
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Only the library and the two tools the demo runs: no tests, no benchmarks
# (scripts/test.sh builds those).
bash "$root/scripts/build.sh" -DKOVA_BUILD_TESTS=OFF -DKOVA_BUILD_BENCH=OFF

demo="$root/build/demo"
mkdir -p "$demo"
bash "$root/scripts/make_demo_session.sh" "$demo/session.wav"

port="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["asr_server_port"])' "$root/cfg/kova_config.json")"
"$root/build/tools/kova-asr-server" --vocab "$root/cfg/kova_vocab.json" --port "$port" >"$demo/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q listening "$demo/server.log" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat "$demo/server.log"; exit 1; }
    sleep 0.1
done

cd "$root"
echo "== kova-listen on $demo/session.wav =="
KOVA_AUDIO_DEVICE="file:$demo/session.wav" KOVA_AUDIO_SPEED="${KOVA_AUDIO_SPEED:-1}" \
    "$root/build/tools/kova-listen" --results 4 --seconds 60 "$@" 2>/dev/null | grep -E '^\[' || true
echo "== the recognition server's log =="
grep -E 'lang=' "$demo/server.log" || true
