#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a C host against it
# twice: with find_package(kova-api) and with pkg-config.
set -euo pipefail
build="$1"
source="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/kova/kova_api.h lib/libkova-api.so bin/kova-listen bin/kova-asr-server \
         lib/pkgconfig/kova-api.pc lib/cmake/kova-api/kova-api-config.cmake share/kova-api/silero_vad.onnx; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
cmake -S "$source/tests/install_consumer" -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
"$prefix/consumer/consumer"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cc "$source/tests/install_consumer/main.c" -o "$prefix/pc-consumer" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs kova-api) -Wl,-rpath,"$prefix/lib"
"$prefix/pc-consumer"
