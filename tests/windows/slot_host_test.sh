#!/usr/bin/env bash
# Runs a slot host (tests/windows/slot_host.cpp, built for the Visual C++ ABI
# or by mingw-w64) under Wine in three engine folders it moves between:
#   slot_host_test.sh WINE_RUN PREFIX HOST_EXE SPEECH_WAV MODEL VOCAB SERVER_PY
# closed/  a port with nothing listening
# badtype/ "vad_energy_th" given as text
# live/    a scripted recognition server on loopback; speech replayed
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/host_folder.sh"
wine_run="$1" prefix="$2" host="$3" speech="$4" model="$5" vocab="$6" server_py="$7"

dir="$(mktemp -d)"
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"

# The probe of checkServer takes the first answer, the spoken command the
# second.
start_scripted_server "$server_py" "probe" "open the chart" "next 3"
closed_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"

write_host_config closed "$vocab" "$model" "$closed_port" 3.0
write_host_config badtype "$vocab" "$model" "$closed_port" '"3.0"'
write_host_config live "$vocab" "$model" "$port" 3.0

export KOVA_AUDIO_DEVICE="file:$speech" KOVA_AUDIO_SPEED=2
status=0
"$wine_run" "$prefix" "$host" >host.raw 2>host.err || status=$?
tr -d '\r' <host.raw >host.out
cat host.out
if [ "$status" -ne 0 ] || ! grep -qx "all slots checked" host.out; then
    echo "the slot host failed (exit $status); its standard error:"; cat host.err; exit 1
fi
# The wrong-type engine said what is wrong, naming the file and the key.
line='KOVA: ** cannot build the engine: cfg/kova_config.json: "vad_energy_th": [json.exception.type_error.302] type must be number, but is string'
grep -qxF "$line" host.out || { echo "missing: $line"; exit 1; }
grep -qxF "badtype: the engine refused to start and the host goes on" host.out
