#!/usr/bin/env bash
# Sets everything up (the test toolchains included), builds, and runs every
# test through CTest; then
# cross-builds the Windows DLL and runs its tests under Wine
# (KOVA_SKIP_WINDOWS=1 skips that); then runs the suite again under
# AddressSanitizer with UndefinedBehaviorSanitizer (with the fuzz targets over
# their corpora) and under ThreadSanitizer (KOVA_SKIP_SANITIZERS=1 skips
# those). Each phase's time is printed at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
# Most tests wait on real time (replayed speech, servers, timeouts) rather
# than compute, so three run per core; the long ones start first (COST).
test_jobs=$((jobs * 3))
# The spoken test audio the first build makes, used by the later ones.
audio=(-DKOVA_TEST_AUDIO_DIR="$root/build/tests")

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
# The tested build optimises as the shipped one does (-O2) but keeps line
# tables only (-g1): a debugger and crash stacks still name file and
# line, and the exchanges over Beast compile in two thirds of the time.
linux_flags="-O2 -g1 -DNDEBUG"
phase "linux build" bash "$root/scripts/build.sh" -DKOVA_BUILD_TESTS=ON -DKOVA_BUILD_BENCH=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$linux_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$linux_flags"
phase "linux tests" bash -c "cd '$root/build' && ctest --output-on-failure -j$test_jobs --timeout 600"

if [ "${KOVA_SKIP_WINDOWS:-0}" != 1 ]; then
    phase "windows build" bash "$root/scripts/build_windows.sh" "${audio[@]}"
    phase "windows tests" bash -c "cd '$root/build-windows' && ctest --output-on-failure -j$test_jobs --timeout 900"
fi

[ "${KOVA_SKIP_SANITIZERS:-0}" = 1 ] && exit 0
# The sanitizer builds optimise at -O1 with line tables only (-g1), as the
# sanitizers' own documentation advises: reports keep their file:line stacks,
# and the heaviest file (the exchange over TLS) compiles in a third of the
# time it takes at -O2 -g.
sanitizer_flags="-O1 -g1 -DNDEBUG"
sanitizer_build() {  # dir cmake-arguments...
    local dir="$1"
    shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_flags" \
        -DKOVA_BUILD_BENCH=OFF -DKOVA_BUILD_TOOLS=OFF "${audio[@]}" "$@"
    cmake --build "$dir" -j"$jobs"
}
sanitizer_tests() (  # dir
    cd "$1"
    LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    TSAN_OPTIONS="suppressions=$root/tests/tsan.supp second_deadlock_stack=1" \
        ctest --output-on-failure -j"$test_jobs" --timeout 900
)

# AddressSanitizer with UndefinedBehaviorSanitizer, built by clang with the
# libFuzzer targets in the same build: the suites and the fuzz targets (each
# run briefly over its stored corpus) share one compilation of the library.
export CC=clang CXX=clang++
phase "address,undefined build" sanitizer_build "$root/build-address-undefined" \
    -DKOVA_SANITIZE=address,undefined -DKOVA_FUZZ=ON -DKOVA_BUILD_TESTS=ON
phase "address,undefined tests" sanitizer_tests "$root/build-address-undefined"
unset CC CXX

# ThreadSanitizer, built by GCC like the plain build.
phase "thread build" sanitizer_build "$root/build-thread" -DKOVA_SANITIZE=thread
phase "thread tests" sanitizer_tests "$root/build-thread"
