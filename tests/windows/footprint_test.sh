#!/usr/bin/env bash
# What the DLL leaves behind on a Windows machine, seen through Wine: a whole
# replayed session through kova-win-host.exe, in a Wine prefix of this
# test's own, must add or change no file in it (the Windows folders, the
# user's profile and its temporary folder, the registry's keys and values)
# outside the host's working folder, which host_session_test.sh makes and
# removes. A first session makes the prefix and lets Wine do its own first
# start; the second is the one compared.
#   footprint_test.sh WINE_RUN PREFIX HOST_EXE SPEECH_WAV MODEL VOCAB SERVER_PY
set -euo pipefail
wine_run="$1" prefix="$2"
shift 2
session=(bash "$(dirname "${BASH_SOURCE[0]}")/host_session_test.sh" replay "$wine_run" "$prefix" "$@")
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Every file of the prefix with its digest; the registry's files by their
# keys and values, without the times Wine stamps on each key it opens and
# the display driver's date it writes at every start.
snapshot() {
    WINEPREFIX="$prefix" "$wineserver" -w  # the registry is saved when Wine ends
    python3 - "$prefix" >"$1" <<'PY'
import hashlib, os, re, sys
root = sys.argv[1]
for folder, _, files in sorted(os.walk(root)):
    for name in sorted(files):
        path = os.path.join(folder, name)
        relative = os.path.relpath(path, root)
        if os.path.islink(path):
            print(f"{relative} -> {os.readlink(path)}")
        elif name.endswith(".reg"):
            for line in open(path, errors="replace"):
                line = line.rstrip("\n")
                if line.startswith("#time=") or line.startswith('"DriverDateData"='):
                    continue
                line = re.sub(r"^(\[.*\]) [0-9]+$", r"\1", line)
                print(f"{relative}: {line}")
        else:
            print(f"{relative} {hashlib.sha256(open(path, 'rb').read()).hexdigest()}")
PY
}

"${session[@]}" >"$work/first.log" 2>&1 || { cat "$work/first.log"; exit 1; }
snapshot "$work/before"
"${session[@]}"
snapshot "$work/after"
# Only what the session added or changed counts: Wine's own device
# enumeration drops volatile keys between starts (the network cards' key,
# the display and monitor classes' names), which no session wrote.
LC_ALL=C sort "$work/before" >"$work/before.sorted"
LC_ALL=C sort "$work/after" >"$work/after.sorted"
LC_ALL=C comm -13 "$work/before.sorted" "$work/after.sorted" >"$work/added"
if [ -s "$work/added" ]; then
    echo "the session added or changed these in the Wine prefix ($prefix):"
    cat "$work/added"
    exit 1
fi
echo "the prefix's $(wc -l <"$work/after") files, keys and values are as before the session"
