#!/usr/bin/env bash
# kova-api.dll exports exactly the eleven entry points, undecorated, with the
# ordinals 1 to 11 in this order, the outcome's three appended after them
# with the ordinals 12 to 14, and the eleven of a C or C# host with 15 to 25
# (listed here in the table's name order).
#   export_table_test.sh OBJDUMP DLL
set -euo pipefail
objdump="$1"
dll="$2"
expected="17 KovaCliDelete
1 KovaCliNew
15 KovaCliNewIn
16 KovaLastError
24 KovaListDevices
2 SetEventCallback
22 SetLevelCallback
21 SetLogCallback
12 SetOutcomeCallback
3 SetSpeechEndEventCallback
4 SetSpeechStartEventCallback
5 SetTimeOverCallback
20 checkServer_e
23 endUtterance_e
6 getCmd_e
25 getDeviceStatus_e
7 getHyp_e
8 getLang_e
14 getOutcomeDetail_e
13 getOutcome_e
19 getPatientId_e
9 setLang_e
18 setPatientId_e
10 start_e
11 stop_e"
dump="$("$objdump" -p "$dll")"
base="$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\)$/\1/p' <<<"$dump")"
[ -n "$base" ] || { echo "no export table in $dll"; exit 1; }
# "[   i] name" lines of the name table; a name's ordinal is base + i.
actual="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
    sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' |
    while read -r index name; do echo "$((base + index)) $name"; done)"
if [ "$actual" != "$expected" ]; then
    echo "export table of $dll differs:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
echo "$dll: the eleven exports with ordinals 1 to 11, the outcome's three with 12 to 14, the host's eleven with 15 to 25"
