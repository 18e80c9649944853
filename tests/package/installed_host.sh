#!/usr/bin/env bash
# The package as a host developer meets it once installed (run by
# deb_test.sh): builds the README's C host with pkg-config and its C++ host
# with find_package(kova-api), starts the package's reference server, and
# runs each host in an empty folder holding only a copy of the package's
# example configuration, whose server port alone is changed. Each must hear
# the replayed session's first command and end when Enter is pressed.
#   installed_host.sh ROOT SOURCE_DIR SPEECH_WAV WORK
# ROOT is "" when the package lies over /usr, or the folder it was unpacked
# into (then pkg-config, CMake, the loader and the configuration's paths are
# pointed there).
set -euo pipefail
root="$1" source="$2" speech="$3" work="$4"
source "$source/tests/package/press_enter.sh"
mkdir -p "$work"
cd "$work"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null || true' EXIT

share="$root/usr/share/kova-api"
cmake_prefix=()
if [ -n "$root" ]; then
    export PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" LD_LIBRARY_PATH="$root/usr/lib"
    cmake_prefix=(-DCMAKE_PREFIX_PATH="$root/usr")
fi
python3 "$source/tests/package/readme_host.py" "$source/README.md" host.c host.c
python3 "$source/tests/package/readme_host.py" "$source/README.md" host.cpp host.cpp
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror host.c -o c-host $(pkg-config --cflags --libs kova-api)
cat >CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.24)
project(readme_host CXX)
find_package(kova-api 0.1 REQUIRED)
add_executable(cpp-host host.cpp)
target_compile_options(cpp-host PRIVATE -Wall -Wextra -Werror)
target_link_libraries(cpp-host PRIVATE kova::kova-api)
CMAKE
cmake -S . -B cpp-build "${cmake_prefix[@]+"${cmake_prefix[@]}"}" >cmake.log 2>&1 &&
    cmake --build cpp-build >>cmake.log 2>&1 || { cat cmake.log; exit 1; }

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"$root/usr/bin/kova-asr-server" --vocab "$share/cfg/kova_vocab.json" --port "$port" >server.log 2>&1 &
server=$!
for _ in $(seq 100); do
    grep -q listening server.log 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat server.log; exit 1; }
    sleep 0.1
done

# empty_folder NAME: the folder and a copy of the example configuration;
# the model and the vocabulary it names are the package's own.
empty_folder() {
    mkdir -p "$1/cfg"
    python3 - "$share/cfg/kova_config.json" "$port" "$root" "$1/cfg/kova_config.json" <<'PY'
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
}
export KOVA_AUDIO_DEVICE="file:$speech" KOVA_AUDIO_SPEED=2
for host in c-host cpp-build/cpp-host; do
    name="$(basename "$host")"
    empty_folder "$work/$name-folder"
    (cd "$work/$name-folder" && press_enter_after_command "$work/$name.out" "$work/$host")
    echo "$name: $(grep '^heard' "$work/$name.out" | head -n1)"
    grep -q 'heard "open the chart": {"cmd_1":"Open","obj_1":"Chart"}' "$work/$name.out" ||
        { echo "$name did not hear the first command:"; cat "$work/$name.out" "$work/$name.out.err"; exit 1; }
    [ -d "$work/$name-folder/log" ] || { echo "$name: no log/ in its folder"; exit 1; }
done
