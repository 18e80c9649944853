#!/usr/bin/env bash
# Runs the C host (tests/c_host/c_host_session.c) in two engine folders it
# creates engines in, without changing its current directory:
#   c_host_session_test.sh HOST SPEECH_WAV MODEL VOCAB SERVER_PY [WINE_RUN PREFIX]
# badtype/ "vad_energy_th" given as text
# live/    a scripted recognition server on loopback; the command replayed
#          through "audio_device" in real time
# With WINE_RUN and PREFIX the host is a Windows program run under Wine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../windows/host_folder.sh"
host="$1" speech="$2" model="$3" vocab="$4" server_py="$5" wine_run="${6:-}" prefix="${7:-}"

dir="$(mktemp -d)"
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"

# The probe takes the first answer, the command the second.
start_scripted_server "$server_py" "probe" "open the chart"
write_host_config badtype "$vocab" "$model" "$port" '"3.0"'
write_host_config live "$vocab" "$model" "$port" 3.0 '"audio_device": "file:command.wav",'
cp "$speech" live/command.wav
mkdir cwd
cd cwd

export KOVA_AUDIO_SPEED=1
unset KOVA_AUDIO_DEVICE
status=0
if [ -n "$wine_run" ]; then
    "$wine_run" "$prefix" "$host" 'Z:'"${dir//\//\\}"'\badtype' 'Z:'"${dir//\//\\}"'\live' >host.raw 2>host.err || status=$?
else
    "$host" "$dir/badtype" "$dir/live" >host.raw 2>host.err || status=$?
fi
tr -d '\r' <host.raw >host.out
cat host.out
if [ "$status" -ne 0 ] || ! grep -qx "all appended exports checked" host.out; then
    echo "the C host failed (exit $status); its standard error:"; cat host.err; exit 1
fi
grep -q '^bad configuration: .*"vad_energy_th": .*type must be number, but is string' host.out
# Nothing was written where the host runs: the log is the folder's.
[ ! -e log ] || { echo "a log folder in the host's current directory"; exit 1; }
ls "$dir/live/log"/*.txt >/dev/null
grep -q "AD: .*hearing audio" "$dir"/live/log/*.txt
