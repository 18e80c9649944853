#!/usr/bin/env bash
# Makes the Debian package with cpack and runs it as installed: the
# package's files laid over /usr, the README's C host (built with
# pkg-config) and C++ host (find_package), each started in an empty folder
# holding only a copy of the package's example configuration (its server
# port pointed at this test's server), hear the replayed session's first
# command, recognised by the package's own reference server
# (installed_host.sh).
#   deb_test.sh BUILD_DIR SOURCE_DIR SPEECH_WAV
#
# The package is never installed into this machine: it is laid over /usr in
# a private mount namespace, which nothing outside this test sees. Where no
# namespace can be made (an unprivileged container), the package is run from
# the unpacked folder with the configuration's /usr paths moved there, and a
# line says so.
set -euo pipefail
build="$1" source="$2" speech="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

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

if unshare --mount --propagation private true 2>/dev/null &&
   unshare --mount --propagation private \
       mount -t overlay kova-package -o "lowerdir=$root/usr:/usr" /usr 2>"$work/unshare.err"; then
    unshare --mount --propagation private bash -c '
        set -e
        mount -t overlay kova-package -o "lowerdir=$1/usr:/usr" /usr
        exec bash "$2" "" "$3" "$4" "$5"' _ \
        "$root" "$source/tests/package/installed_host.sh" "$source" "$speech" "$work/run"
else
    echo "note: no private mount namespace here ($(cat "$work/unshare.err" 2>/dev/null)); running the package from its unpacked folder"
    bash "$source/tests/package/installed_host.sh" "$root" "$source" "$speech" "$work/run"
fi
