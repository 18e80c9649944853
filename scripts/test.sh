#!/usr/bin/env bash
# Sets everything up (the test toolchains included), builds, and runs every
# test through CTest; then
# cross-builds the Windows DLL and runs its tests under Wine
# (KOVA_SKIP_WINDOWS=1 skips that); then runs the suite again under
# AddressSanitizer with UndefinedBehaviorSanitizer (with the fuzz targets over
# their corpora) and under ThreadSanitizer (KOVA_SKIP_SANITIZERS=1 skips
# those). Each phase's time is printed at the end.
#
# KOVA_PRUNE_BUILDS=1 (set by CI) removes the Windows and sanitizer builds
# once their tests have passed, so that a small disk holds two builds at a
# time, not four. The first build stays: the later ones use its test audio.
#
# The tests mostly wait on real time (replayed speech, servers, timeouts),
# so each build after the first runs beside the previous build's tests, at
# the lowest CPU priority: the tests take the cores whenever they need them
# and the compiler has the rest. Its output goes to a log printed when it is
# done.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
# Three tests run per core; the long ones start first (COST).
test_jobs=$((jobs * 3))
# The spoken test audio the first build makes, used by the later ones.
audio=(-DKOVA_TEST_AUDIO_DIR="$root/build/tests")

timings=()
record() {  # name seconds
    timings+=("$(printf '%-28s %5d s' "$1" "$2")")
}
# The least free disk, looked at every 5 s while the run goes on (a build
# and the tests beside it fill the disk most between phase ends): what the
# run takes is what a machine must have.
free_mb() { df -Pm "$root" | awk 'NR == 2 { print $4 }'; }
start_free=$(free_mb)
least_free_file="$(mktemp)"
(
    least=$start_free
    while sleep 5; do
        now=$(free_mb)
        if [ "$now" -lt "$least" ]; then least=$now; echo "$least" >"$least_free_file"; fi
    done
) &
disk_watch_pid=$!
phase() {  # name command...
    local name="$1" start=$SECONDS
    shift
    "$@"
    record "$name" $((SECONDS - start))
}

# One build at a time runs in the background.
background_pid=""
background_name=""
background_log=""
background_start=0
background() {  # name log-file-name command...
    background_name="$1" background_log="$root/build/logs/$2" background_start=$SECONDS
    shift 2
    mkdir -p "$root/build/logs"
    echo "== $background_name: in the background, output in $background_log"
    (
        renice -n 19 -p "$BASHPID" >/dev/null
        status=0
        "$@" || status=$?
        echo "$SECONDS" >"$background_log.end"
        exit "$status"
    ) >"$background_log" 2>&1 &
    background_pid=$!
}
await_background() {
    local status=0
    wait "$background_pid" || status=$?
    background_pid=""
    echo "== $background_name (log $background_log)"
    cat "$background_log"
    [ "$status" = 0 ] || { echo "== $background_name failed" >&2; exit "$status"; }
    record "$background_name" $(($(cat "$background_log.end") - background_start))
}
kill_tree() {  # pid
    local child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do kill_tree "$child"; done
    kill "$1" 2>/dev/null || true
}

report() {
    [ -z "$background_pid" ] || kill_tree "$background_pid"
    echo "== time per phase (each build after the first ran beside the tests before it) =="
    printf '%s\n' "${timings[@]}"
    printf '%-28s %5d s\n' "total" "$SECONDS"
    kill "$disk_watch_pid" 2>/dev/null || true
    local least
    least=$(cat "$least_free_file")
    rm -f "$least_free_file"
    echo "== disk: $start_free MB free at the start, ${least:-$start_free} MB at the fullest (taken: $((start_free - ${least:-$start_free})) MB) =="
}
trap report EXIT

# The sanitizer builds optimise at -O1 with line tables only (-g1), as the
# sanitizers' own documentation advises: reports keep their file:line stacks,
# and the heaviest file (the exchange over TLS) compiles in a third of the
# time it takes at -O2 -g. Every build here compresses its debugging
# information (-gz): the symbolizers and gdb read it as it is, and each
# build takes a quarter of the disk.
sanitizer_flags="-O1 -g1 -gz -DNDEBUG"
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
address_build() {
    CC=clang CXX=clang++ sanitizer_build "$root/build-address-undefined" \
        -DKOVA_SANITIZE=address,undefined -DKOVA_FUZZ=ON -DKOVA_BUILD_TESTS=ON
}
# ThreadSanitizer, built by GCC like the plain build.
thread_build() {
    sanitizer_build "$root/build-thread" -DKOVA_SANITIZE=thread
}
# prune DIR: after its tests passed, a build that nothing later uses.
prune() {
    [ "${KOVA_PRUNE_BUILDS:-0}" = 1 ] || return 0
    echo "== removing $(basename "$1") ($(du -sh "$1" | cut -f1)), its tests passed"
    rm -rf "$1"
}
sanitizers=1
[ "${KOVA_SKIP_SANITIZERS:-0}" = 1 ] && sanitizers=0
windows=1
[ "${KOVA_SKIP_WINDOWS:-0}" = 1 ] && windows=0

phase "setup" bash "$root/scripts/setup.sh" --test
# The tested build optimises as the shipped one does (-O2) but keeps line
# tables only (-g1): a debugger and crash stacks still name file and
# line, and the exchanges over Beast compile in two thirds of the time.
linux_flags="-O2 -g1 -gz -DNDEBUG"
phase "linux build" bash "$root/scripts/build.sh" -DKOVA_BUILD_TESTS=ON -DKOVA_BUILD_BENCH=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$linux_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$linux_flags"

# Each later phase: the next build in the background, these tests in front.
if [ "$windows" = 1 ]; then
    background "windows build" windows-build.log bash "$root/scripts/build_windows.sh" "${audio[@]}"
elif [ "$sanitizers" = 1 ]; then
    background "address,undefined build" address-undefined-build.log address_build
fi
phase "linux tests" bash -c "cd '$root/build' && ctest --output-on-failure -j$test_jobs --timeout 600"

if [ "$windows" = 1 ]; then
    await_background
    if [ "$sanitizers" = 1 ]; then
        background "address,undefined build" address-undefined-build.log address_build
    fi
    phase "windows tests" bash -c "cd '$root/build-windows' && ctest --output-on-failure -j$test_jobs --timeout 900"
    prune "$root/build-windows"
fi

[ "$sanitizers" = 1 ] || exit 0
await_background
background "thread build" thread-build.log thread_build
phase "address,undefined tests" sanitizer_tests "$root/build-address-undefined"
prune "$root/build-address-undefined"
await_background
phase "thread tests" sanitizer_tests "$root/build-thread"
prune "$root/build-thread"
