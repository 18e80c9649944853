#!/usr/bin/env bash
# Sets everything up, builds, and runs every test through CTest; then runs
# the suite again under AddressSanitizer with UndefinedBehaviorSanitizer and
# under ThreadSanitizer (KOVA_SKIP_SANITIZERS=1 skips those two).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
bash "$root/scripts/build.sh"
(cd "$root/build" && ctest --output-on-failure -j"$jobs" --timeout 600)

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
