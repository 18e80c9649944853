#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, made on first use:
#   wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# Wine's own messages are off unless WINEDEBUG says otherwise; the program's output and exit status pass
# through unchanged.
set -euo pipefail
prefix="$(realpath -m "$1")"  # Wine wants it absolute
shift
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    # Tests start in parallel; one of them makes the prefix. The lock's
    # descriptor is closed for wineboot: the prefix's background services
    # it starts would inherit it and hold the lock until Wine shuts down.
    (
        flock 9
        [ -f "$prefix/system.reg" ] || "$wine" wineboot -i >/dev/null 2>&1 9>&- || true
    ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
