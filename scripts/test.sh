#!/usr/bin/env bash
# Sets everything up (the test toolchains included), builds, and runs every
# test through CTest; then
# cross-builds the Windows DLL and runs its tests under Wine
# (KOVA_SKIP_WINDOWS=1 skips that); then runs the suite again under
# AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer,
# and the fuzz targets over their corpora (KOVA_SKIP_SANITIZERS=1 skips all
# of those). Each phase's time is printed at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

timings=()
phase() {  # name command...
    local name="$1" start=$SECONDS
    shift
    "$@"
    timings+=("$(printf '%-28s %5d s' "$name" $((SECONDS - start)))")
}
report() {
    echo "== time per phase =="
    printf '%s\n' "${timings[@]}"
    printf '%-28s %5d s\n' "total" "$SECONDS"
}
trap report EXIT

phase "setup" bash "$root/scripts/setup.sh" --test
phase "linux build" bash "$root/scripts/build.sh" -DKOVA_BUILD_TESTS=ON -DKOVA_BUILD_BENCH=ON
phase "linux tests" bash -c "cd '$root/build' && ctest --output-on-failure -j$jobs --timeout 600"

if [ "${KOVA_SKIP_WINDOWS:-0}" != 1 ]; then
    phase "windows build" bash "$root/scripts/build_windows.sh"
    phase "windows tests" bash -c "cd '$root/build-windows' && ctest --output-on-failure -j$jobs --timeout 900"
fi

[ "${KOVA_SKIP_SANITIZERS:-0}" = 1 ] && exit 0
# The sanitizer builds optimise at -O1 with line tables only (-g1), as the
# sanitizers' own documentation advises: reports keep their file:line stacks,
# and the heaviest file (the exchange over TLS) compiles in a third of the
# time it takes at -O2 -g.
sanitizer_flags="-O1 -g1 -DNDEBUG"
for kind in address,undefined thread; do
    dir="$root/build-${kind//,/-}"
    phase "$kind build" bash -c "cmake -S '$root' -B '$dir' -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_SANITIZE=$kind \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO='$sanitizer_flags' -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='$sanitizer_flags' \
        -DKOVA_BUILD_BENCH=OFF -DKOVA_BUILD_TOOLS=OFF && cmake --build '$dir' -j$jobs"
    phase "$kind tests" bash -c "cd '$dir' &&
        LSAN_OPTIONS='suppressions=$root/tests/lsan.supp' \
        TSAN_OPTIONS='suppressions=$root/tests/tsan.supp second_deadlock_stack=1' \
        ctest --output-on-failure -j$jobs --timeout 900"
done

# The fuzz targets, built with clang and libFuzzer, each run briefly over
# its stored corpus.
phase "fuzz build" bash -c "CC=clang CXX=clang++ cmake -S '$root' -B '$root/build-fuzz' -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_FUZZ=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO='$sanitizer_flags' -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='$sanitizer_flags' \
    -DKOVA_SANITIZE=address,undefined -DKOVA_BUILD_TESTS=OFF -DKOVA_BUILD_TOOLS=OFF -DKOVA_BUILD_BENCH=OFF &&
    cmake --build '$root/build-fuzz' -j$jobs"
phase "fuzz runs" bash -c "cd '$root/build-fuzz' && LSAN_OPTIONS='suppressions=$root/tests/lsan.supp' ctest --output-on-failure --timeout 300"
