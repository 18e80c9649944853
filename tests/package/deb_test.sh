#!/usr/bin/env bash
# Makes the Debian package with cpack, unpacks it into a scratch root
# (dpkg -x), builds a C host against it with pkg-config and runs the
# replayed demo session with the package's own model, configuration,
# vocabulary and reference server.
#   deb_test.sh BUILD_DIR SOURCE_DIR SPEECH_WAV
set -euo pipefail
build="$1" source="$2" speech="$3"
work="$(mktemp -d)"
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$work/out/kova-api_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no $deb:"; ls "$work/out"; exit 1; }

# What the package says about itself.
dpkg-deb -f "$deb" Package Version Architecture Depends
for dep in libssl3 libasound2; do
    dpkg-deb -f "$deb" Depends | grep -q "$dep" || { echo "Depends lacks $dep"; exit 1; }
done

root="$work/root"
dpkg -x "$deb" "$root"
for f in usr/include/kova/kova_api.h usr/lib/libkova-api.so usr/lib/libonnxruntime.so.1 \
         usr/lib/pkgconfig/kova-api.pc usr/lib/cmake/kova-api/kova-api-config.cmake \
         usr/bin/kova-listen usr/bin/kova-asr-server \
         usr/share/kova-api/silero_vad.onnx usr/share/kova-api/cfg/kova_config.json usr/share/kova-api/cfg/kova_vocab.json; do
    [ -e "$root/$f" ] || { echo "not in the package: $f"; exit 1; }
done

export PKG_CONFIG_PATH="$root/usr/lib/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$source/tests/package/demo_host.c" -o "$work/demo_host" \
    $(pkg-config --cflags --libs kova-api)
export LD_LIBRARY_PATH="$root/usr/lib"

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
share="$root/usr/share/kova-api"
"$root/usr/bin/kova-asr-server" --vocab "$share/cfg/kova_vocab.json" --port "$port" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
    grep -q listening "$work/server.log" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat "$work/server.log"; exit 1; }
    sleep 0.1
done

mkdir -p "$work/host/cfg"
python3 - "$share" "$port" "$work/host/cfg/kova_config.json" <<'PY'
import json, sys
share, port, out = sys.argv[1:]
config = json.load(open(share + "/cfg/kova_config.json"))
config["asr_server_ip"] = "127.0.0.1"
config["asr_server_port"] = port
config["asr_server_tls"] = False
config["vad_mdl_fn"] = share + "/silero_vad.onnx"
config["asr_config_fn"] = share + "/cfg/kova_vocab.json"
json.dump(config, open(out, "w"), indent=4)
PY
(cd "$work/host" && KOVA_AUDIO_DEVICE="file:$speech" KOVA_AUDIO_SPEED=2 "$work/demo_host" 3 60 >"$work/host.out" 2>"$work/host.err") ||
    { cat "$work/host.out" "$work/host.err"; exit 1; }
grep '^result:' "$work/host.out"
grep -q 'command={"cmd_1":"Open","obj_1":"Chart"}' "$work/host.out" || { echo "the first command was not recognised"; exit 1; }
