#!/usr/bin/env bash
# Installs the dependencies (scripts/setup.sh) and builds into build/.
# Extra arguments go to the CMake configure step.
#
# A first build makes the library and its tools, which is what setup.sh
# installs for; -DKOVA_BUILD_TESTS=ON or -DKOVA_BUILD_BENCH=ON adds the tests
# or the benchmarks, and then setup.sh --test installs and fetches what they
# need (the test frameworks, the voices, the recorded speakers). A build
# folder that exists keeps the options it was configured with.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="$root/build/CMakeCache.txt"
configure=()
[ -f "$cache" ] || configure=(-DKOVA_BUILD_TESTS=OFF -DKOVA_BUILD_BENCH=OFF)
configure+=("$@")
setup=()
if printf '%s\n' "$@" | grep -qiE '^-DKOVA_BUILD_(TESTS|BENCH)(:BOOL)?=(ON|1|TRUE|YES)$' ||
   grep -qE '^KOVA_BUILD_(TESTS|BENCH):BOOL=ON$' "$cache" 2>/dev/null; then
    setup=(--test)
fi
bash "$root/scripts/setup.sh" "${setup[@]+"${setup[@]}"}"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]+"${configure[@]}"}"
cmake --build "$root/build" -j"$(nproc)"
