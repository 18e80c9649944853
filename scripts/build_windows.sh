#!/usr/bin/env bash
# Cross-builds kova-api.dll, its tests and kova-win-host.exe for 64-bit
# Windows with mingw-w64 into build-windows/ (run scripts/setup.sh --test
# first; scripts/test.sh does). Extra arguments go to the CMake configure step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$root" -B "$root/build-windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$root/build-windows" -j"$(nproc)"
