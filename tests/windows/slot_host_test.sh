#!/usr/bin/env bash
# Runs a slot host (tests/windows/slot_host.cpp, built for the Visual C++ ABI
# or by mingw-w64) under Wine in three engine folders it moves between:
#   slot_host_test.sh WINE_RUN PREFIX HOST_EXE SPEECH_WAV MODEL VOCAB SERVER_PY
# closed/  a port with nothing listening
# badtype/ "vad_energy_th" given as text
# live/    a scripted recognition server on loopback; speech replayed
set -euo pipefail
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
python3 "$server_py" "probe" "open the chart" "next 3" >server.out 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^port ' server.out 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/^port //p' server.out)"
[ -n "$port" ] || { echo "the scripted server did not start:"; cat server.out; exit 1; }
closed_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"

write_config() {  # folder port energy-threshold-json
    mkdir -p "$1/cfg"
    cp "$vocab" "$1/cfg/vocab.json"
    cat >"$1/cfg/kova_config.json" <<JSON
{
    "version": "3.0",
    "user": "clinic-a",
    "lang": "en",
    "asr_server_ip": "127.0.0.1",
    "asr_server_port": "$2",
    "patient_id": "P1",
    "asr_wait_time_sec": 60,
    "asr_config_fn": "cfg/vocab.json",
    "vad_mdl_fn": "$model",
    "vad_energy_th": $3,
    "vad_min_silence_duration_msec": 400,
    "vad_min_speech_duration_msec": 250
}
JSON
}
write_config closed "$closed_port" 3.0
write_config badtype "$closed_port" '"3.0"'
write_config live "$port" 3.0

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
