#!/usr/bin/env bash
# Cross-builds kova-api.dll, its tests and kova-win-host.exe for 64-bit
# Windows with mingw-w64 into build-windows/, after scripts/setup.sh --test
# has installed the cross compiler and Wine and made ONNX Runtime and
# OpenSSL for Windows (once; a later run only checks). Extra arguments go to
# the CMake configure step.
# Built at -O2 without debug information: what ships in the archive, and a
# third faster to compile than with it (DWARF made the DLL 64 MB).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" --test
cmake -S "$root" -B "$root/build-windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "$@"
cmake --build "$root/build-windows" -j"$(nproc)"
