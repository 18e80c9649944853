#!/usr/bin/env bash
# The package as a host developer meets it once installed (run by
# deb_test.sh): builds a C host with pkg-config, starts the package's
# reference server and runs the host in an empty folder with a copy of
# the package's example configuration, whose server port alone is changed.
#   installed_host.sh ROOT SOURCE_DIR SPEECH_WAV WORK
# ROOT is "" when the package lies over /usr, or the folder it was unpacked
# into (then pkg-config, the loader and the configuration's paths are
# pointed there).
set -euo pipefail
root="$1" source="$2" speech="$3" work="$4"
mkdir -p "$work"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null || true' EXIT

share="$root/usr/share/kova-api"
if [ -n "$root" ]; then
    export PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" LD_LIBRARY_PATH="$root/usr/lib"
fi
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$source/tests/package/demo_host.c" -o "$work/demo_host" \
    $(pkg-config --cflags --libs kova-api)

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"$root/usr/bin/kova-asr-server" --vocab "$share/cfg/kova_vocab.json" --port "$port" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
    grep -q listening "$work/server.log" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat "$work/server.log"; exit 1; }
    sleep 0.1
done

# The empty folder and the example configuration: the model and the
# vocabulary it names are the package's own.
mkdir -p "$work/host/cfg"
python3 - "$share/cfg/kova_config.json" "$port" "$root" "$work/host/cfg/kova_config.json" <<'PY'
import json, sys
example, port, root, out = sys.argv[1:]
config = json.load(open(example))
for key, installed in (("vad_mdl_fn", "/usr/share/kova-api/silero_vad.onnx"),
                       ("asr_config_fn", "/usr/share/kova-api/cfg/kova_vocab.json")):
    if config[key] != installed:
        sys.exit(f"{example}: \"{key}\" is {config[key]!r}, not the installed {installed}")
    config[key] = root + installed
config["asr_server_port"] = port
json.dump(config, open(out, "w"), indent=4)
PY
(cd "$work/host" && KOVA_AUDIO_DEVICE="file:$speech" KOVA_AUDIO_SPEED=2 "$work/demo_host" 1 60 >"$work/host.out" 2>"$work/host.err") ||
    { cat "$work/host.out" "$work/host.err"; exit 1; }
grep '^result:' "$work/host.out"
grep -q 'command={"cmd_1":"Open","obj_1":"Chart"}' "$work/host.out" || { echo "the first command was not recognised"; cat "$work/host.err"; exit 1; }
