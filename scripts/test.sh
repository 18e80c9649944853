#!/usr/bin/env bash
# Sets everything up (the test toolchains included), builds, and runs every
# test through CTest; then
# cross-builds the Windows DLL and runs its tests under Wine
# (KOVA_SKIP_WINDOWS=1 skips that); then runs the suite again under
# AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer,
# and the fuzz targets over their corpora (KOVA_SKIP_SANITIZERS=1 skips all
# of those).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
bash "$root/scripts/setup.sh" --test
bash "$root/scripts/build.sh"
(cd "$root/build" && ctest --output-on-failure -j"$jobs" --timeout 600)

if [ "${KOVA_SKIP_WINDOWS:-0}" != 1 ]; then
    bash "$root/scripts/build_windows.sh"
    (cd "$root/build-windows" && ctest --output-on-failure -j"$jobs" --timeout 900)
fi

[ "${KOVA_SKIP_SANITIZERS:-0}" = 1 ] && exit 0
for kind in address,undefined thread; do
    dir="$root/build-${kind//,/-}"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_SANITIZE="$kind" \
        -DKOVA_BUILD_BENCH=OFF -DKOVA_BUILD_TOOLS=OFF
    cmake --build "$dir" -j"$jobs"
    (cd "$dir" &&
        LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
        TSAN_OPTIONS="suppressions=$root/tests/tsan.supp second_deadlock_stack=1" \
        ctest --output-on-failure -j"$jobs" --timeout 900)
done

# The fuzz targets, built with clang and libFuzzer, each run briefly over
# its stored corpus.
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_FUZZ=ON \
    -DKOVA_SANITIZE=address,undefined -DKOVA_BUILD_TESTS=OFF -DKOVA_BUILD_TOOLS=OFF -DKOVA_BUILD_BENCH=OFF
cmake --build "$root/build-fuzz" -j"$jobs"
(cd "$root/build-fuzz" && LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" ctest --output-on-failure --timeout 300)
