# Sourced by the Windows host tests: the engine folder a host runs in, and
# the scripted recognition server it talks to.

# write_host_config FOLDER VOCAB MODEL PORT [ENERGY_JSON] [EXTRA_MEMBERS]
# FOLDER/cfg/ with the vocabulary and a configuration naming the model, the
# server on loopback at PORT, "vad_energy_th" as ENERGY_JSON (3.0) and any
# EXTRA_MEMBERS ('"key": value,' each).
write_host_config() {
    local folder="$1" vocab="$2" model="$3" port="$4" energy="${5:-3.0}" extra="${6:-}"
    mkdir -p "$folder/cfg"
    cp "$vocab" "$folder/cfg/vocab.json"
    cat >"$folder/cfg/kova_config.json" <<JSON
{
    "version": "3.0",
    "user": "clinic-a",
    "lang": "en",
    "asr_server_ip": "127.0.0.1",
    "asr_server_port": "$port", $extra
    "patient_id": "P1",
    "asr_wait_time_sec": 60,
    "asr_config_fn": "cfg/vocab.json",
    "vad_mdl_fn": "$model",
    "vad_energy_th": $energy,
    "vad_min_silence_duration_msec": 400,
    "vad_min_speech_duration_msec": 250
}
JSON
}

# start_scripted_server SERVER_PY ARGS...
# Starts the scripted server in the background (its lines in server.out) and
# sets server_pid and port; the caller's EXIT trap stops it.
start_scripted_server() {
    python3 "$@" >server.out 2>&1 &
    server_pid=$!
    for _ in $(seq 100); do grep -q '^port ' server.out 2>/dev/null && break; sleep 0.1; done
    port="$(sed -n 's/^port //p' server.out)"
    [ -n "$port" ] || { echo "the scripted server did not start:"; cat server.out; exit 1; }
}
