#!/usr/bin/env bash
# Makes the Windows archive with cpack and unpacks it, then under Wine:
#  - links the Visual C++ slot host (clang-cl, lld-link) against the
#    archive's lib/kova-api.lib and runs it from the archive's bin/, with the
#    archive's model;
#  - runs the archive as installed: unpacked where its README.txt says
#    (C:\Program Files\kova-api), the README's C host built against it with
#    the archive's header and import library, in its own program folder
#    beside the two DLLs, started in an empty folder holding only a copy of
#    the archive's example configuration (its server port pointed at this
#    test's server), hears the replayed session's first command and ends
#    when Enter is pressed.
#   zip_test.sh BUILD_DIR SOURCE_DIR CLANG_CL LLD_LINK KERNEL32 WINE_RUN PREFIX SPEECH_WAV VOCAB SERVER_PY CC
set -euo pipefail
build="$1" source="$2" clang_cl="$3" lld_link="$4" kernel32="$5" wine_run="$6" prefix="$7" speech="$8" vocab="$9"
server_py="${10}" cc="${11}"
work="$(mktemp -d)"
installed="$prefix/drive_c/Program Files/kova-api"
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work" "$installed" "$prefix/drive_c/Program Files/kova-demo-host"
}
trap cleanup EXIT

(cd "$build" && cpack -G ZIP -B "$work/out" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
zip="$work/out/kova-api-${version}-win64.zip"
[ -f "$zip" ] || { echo "no $zip:"; ls "$work/out"; exit 1; }
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
kit="$work/unpacked"
for f in README.txt include/kova/kova_api.h lib/kova-api.lib bin/kova-api.dll bin/onnxruntime.dll \
         bin/kova-win-host.exe share/kova-api/silero_vad.onnx share/kova-api/cfg/kova_config.json; do
    [ -e "$kit/$f" ] || { echo "not in the archive: $f"; exit 1; }
done
grep -q 'link host.obj lib\\kova-api.lib' "$kit/README.txt"

"$clang_cl" --target=x86_64-pc-windows-msvc /nologo /O1 /GS- /GR- /Zl /W4 /WX -I"$kit/include" \
    /c /Fo"$work/host.obj" -- "$source/tests/windows/slot_host.cpp"
"$lld_link" /nologo /nodefaultlib /entry:HostEntry /subsystem:console /out:"$kit/bin/slot_host.exe" \
    "$work/host.obj" "$kit/lib/kova-api.lib" "$kernel32"
bash "$source/tests/windows/slot_host_test.sh" "$wine_run" "$prefix" "$kit/bin/slot_host.exe" \
    "$speech" "$kit/share/kova-api/silero_vad.onnx" "$vocab" "$server_py"

# ---- the archive as installed
grep -q 'C:\\Program Files\\kova-api' "$kit/README.txt" || { echo "README.txt does not say where to unpack"; exit 1; }
rm -rf "$installed" && mkdir -p "$installed"
(cd "$installed" && cmake -E tar xf "$zip")
program="$prefix/drive_c/Program Files/kova-demo-host"
mkdir -p "$program"
python3 "$source/tests/package/readme_host.py" "$source/README.md" host.c "$work/host.c"
"$cc" -std=c99 -Wall -Wextra -Werror -I"$installed/include" "$work/host.c" \
    "$installed/lib/kova-api.lib" -o "$program/host.exe"
cp "$installed/bin/kova-api.dll" "$installed/bin/onnxruntime.dll" "$program/"

source "$source/tests/windows/host_folder.sh"
mkdir -p "$work/empty/cfg" && cd "$work/empty"
start_scripted_server "$server_py" "open the chart"
python3 - "$installed/share/kova-api/cfg/kova_config.json" "$port" cfg/kova_config.json <<'PY'
import json, sys
example, port, out = sys.argv[1:]
config = json.load(open(example))
for key, named in (("vad_mdl_fn", "C:/Program Files/kova-api/share/kova-api/silero_vad.onnx"),
                   ("asr_config_fn", "C:/Program Files/kova-api/share/kova-api/cfg/kova_vocab.json")):
    if config[key] != named:
        sys.exit(f"{example}: \"{key}\" is {config[key]!r}, not the installed {named}")
config["asr_server_port"] = port
json.dump(config, open(out, "w"), indent=4)
PY
source "$source/tests/package/press_enter.sh"
KOVA_AUDIO_DEVICE="file:$speech" KOVA_AUDIO_SPEED=2 \
    press_enter_after_command host.out "$wine_run" "$prefix" "$program/host.exe"
grep '^heard' host.out
grep -q 'heard "open the chart": {"cmd_1":"Open","obj_1":"Chart"}' host.out ||
    { echo "the installed archive's host did not hear its first command:"; cat host.out host.out.err; exit 1; }
[ -d log ] || { echo "no log/ in the host's folder"; exit 1; }
