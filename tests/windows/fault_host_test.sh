#!/usr/bin/env bash
# Runs the Visual C++ fault host under Wine against the fault-injection DLL:
#   fault_host_test.sh memory|thread WINE_RUN PREFIX HOST_EXE MODEL VOCAB
# Both failed starts must come back as results, each with its one line.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/host_folder.sh"
fault="$1" wine_run="$2" prefix="$3" host="$4" model="$5" vocab="$6"

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir"
write_host_config . "$vocab" "$model" 9

status=0
KOVA_AUDIO_DEVICE="fault:$fault" "$wine_run" "$prefix" "$host" >host.raw 2>host.err || status=$?
tr -d '\r' <host.raw >host.out
cat host.out
if [ "$status" -ne 0 ] || ! grep -qx "fault host done" host.out; then
    echo "the fault host failed (exit $status); its standard error:"; cat host.err; exit 1
fi
case "$fault" in
    memory) line='KOVA: ** start: std::bad_alloc' ;;
    thread) line='KOVA: ** start: cannot create a thread: Resource temporarily unavailable' ;;
esac
count="$(grep -cxF "$line" host.out || true)"
[ "$count" = 2 ] || { echo "expected the line twice, got $count: $line"; exit 1; }
