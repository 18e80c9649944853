#!/usr/bin/env bash
# Every piece of code the README marks as tested compiles against the
# header as it stands, with warnings as errors: the hosts as they are, the
# fragments (which call a few functions of the host's own) with those
# declared. The package tests and the C# tests also run the hosts.
#   readme_code_test.sh SOURCE_DIR
set -euo pipefail
source="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
readme="$source/README.md"
names="$(sed -n 's/^<!-- tested: \(.*\) -->$/\1/p' "$readme")"
for name in host.c host.cpp Host.cs outcome.c lines.c devices.c; do
    grep -qx "$name" <<<"$names" || { echo "the README lost its tested block $name"; exit 1; }
done
cat >host_functions.h <<'H'
#include <kova/kova_api.h>
void ShowStatus(const char* format, ...);
void ShowDeviceList(int count, const char* names);
void HostLog(int is_error, const char* format, ...);
H
for name in $names; do
    python3 "$source/tests/package/readme_host.py" "$readme" "$name" "$name"
    case "$name" in
    host.c) cc -std=c99 -Wall -Wextra -Werror -I"$source/include" -c host.c ;;
    host.cpp) c++ -std=c++17 -Wall -Wextra -Werror -I"$source/include" -c host.cpp ;;
    *.c) cc -std=c99 -Wall -Wextra -Werror -Wno-unused-function -I"$source/include" -include host_functions.h -c "$name" ;;
    *.cs) echo "built and run by the C# tests, with the bindings: $name"; continue ;;
    *) echo "no way to build $name"; exit 1 ;;
    esac
    echo "compiles: $name"
done
