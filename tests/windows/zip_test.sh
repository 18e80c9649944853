#!/usr/bin/env bash
# Makes the Windows archive with cpack, unpacks it, links the Visual C++
# slot host (clang-cl, lld-link) against the archive's lib/kova-api.lib and
# runs it under Wine from the archive's bin/, with the archive's model.
#   zip_test.sh BUILD_DIR SOURCE_DIR CLANG_CL LLD_LINK KERNEL32 WINE_RUN PREFIX SPEECH_WAV VOCAB SERVER_PY
set -euo pipefail
build="$1" source="$2" clang_cl="$3" lld_link="$4" kernel32="$5" wine_run="$6" prefix="$7" speech="$8" vocab="$9"
server_py="${10}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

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
