#!/usr/bin/env bash
# The C# bindings as a .NET host uses them, under Mono, against the Linux
# library (found for [DllImport("kova-api")] through the loader's path):
#   dotnet_test.sh MODE SOURCE_DIR LIBRARY ASR_SERVER MODEL SPEECH_WAV
# sample  bindings/dotnet/*.cs built with mcs exactly as the README says;
#         "mono sample.exe FOLDER 3" on the replayed session must print
#         every command of it, recognised by the reference server
# readme  the README's C# host built with the two binding files; it must
#         hear the session's first command and end when Enter is pressed
# check   tests/bindings/BindingsCheck.cs: errors, strings beyond ASCII,
#         the probe, the device status, handlers that throw or dispose
set -euo pipefail
mode="$1" source="$2" library="$3" asr_server="$4" model="$5" speech="$6"
for tool in mcs mono; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh --test (Debian's mono-mcs, mono-runtime)"; exit 1; }
done
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
bindings=("$source/bindings/dotnet/KovaNative.cs" "$source/bindings/dotnet/KovaEngine.cs")

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"$asr_server" --vocab "$source/cfg/kova_vocab.json" --port "$port" >server.log 2>&1 &
server=$!
for _ in $(seq 100); do
    grep -q listening server.log 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat server.log; exit 1; }
    sleep 0.1
done

# engine_folder NAME PORT [KEY JSON_VALUE]: the shipped configuration with
# the model and the vocabulary named by absolute path and the server on
# loopback at PORT, and KEY set to JSON_VALUE.
engine_folder() {
    mkdir -p "$1/cfg"
    python3 - "$source/cfg/kova_config.json" "$model" "$source/cfg/kova_vocab.json" "$2" "$1/cfg/kova_config.json" "${3:-}" "${4:-}" <<'PY'
import json, sys
example, model, vocab, port, out, key, value = sys.argv[1:]
config = json.load(open(example))
config.update(vad_mdl_fn=model, asr_config_fn=vocab, asr_server_port=port)
if key:
    config[key] = json.loads(value)
json.dump(config, open(out, "w"), indent=4, ensure_ascii=False)
PY
}
export LD_LIBRARY_PATH="$(dirname "$library")"

case "$mode" in
sample)
    mcs -warnaserror -out:sample.exe "$source"/bindings/dotnet/*.cs
    engine_folder folder "$port"
    status=0
    KOVA_AUDIO_DEVICE="file:$speech" KOVA_AUDIO_SPEED=2 mono sample.exe "$work/folder" 3 >sample.out 2>sample.err || status=$?
    cat sample.out
    expected='result: text="open the chart" command={"cmd_1":"Open","obj_1":"Chart"}
result: text="next 3" command={"cmd_1":"Next","num_1":"3"}
result: text="hello assistant close the chart" command={"call":"Call","cmd_1":"Close","obj_1":"Chart"}'
    if [ "$status" -ne 0 ] || [ "$(grep '^result:' sample.out)" != "$expected" ]; then
        echo "the sample did not print the session's three commands (exit $status); expected:"
        echo "$expected"
        echo "its standard error:"; cat sample.err
        exit 1
    fi
    # The engine's lines reached the sample through the log handler.
    grep -q '^KOVA: ' sample.err || { echo "no engine line reached the log handler:"; cat sample.err; exit 1; }
    ;;
readme)
    source "$source/tests/package/press_enter.sh"
    python3 "$source/tests/package/readme_host.py" "$source/README.md" Host.cs Host.cs
    mcs -warnaserror -out:host.exe Host.cs "${bindings[@]}"
    engine_folder folder "$port"
    KOVA_AUDIO_DEVICE="file:$speech" KOVA_AUDIO_SPEED=2 press_enter_after_command host.out mono host.exe "$work/folder"
    grep '^heard' host.out
    grep -q 'heard "open the chart": {"cmd_1":"Open","obj_1":"Chart"}' host.out || { echo "not the first command:"; cat host.out; exit 1; }
    ;;
check)
    mcs -warnaserror -out:check.exe "$source/tests/bindings/BindingsCheck.cs" "${bindings[@]}"
    closed="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    engine_folder good "$port"
    engine_folder badtype "$port" vad_energy_th '"3.0"'
    engine_folder closed "$closed" asr_timeout_sec 5
    status=0
    KOVA_AUDIO_DEVICE=none mono check.exe "$work/good" "$work/badtype" "$work/closed" >check.out 2>check.err || status=$?
    cat check.out
    [ "$status" -eq 0 ] && grep -qx 'bindings checked' check.out || { echo "exit $status; standard error:"; cat check.err; exit 1; }
    ;;
*)
    echo "unknown mode $mode"; exit 2 ;;
esac
