#!/usr/bin/env bash
# A whole session through kova-win-host.exe under Wine: three spoken commands,
# a recognition server on loopback, the commands printed by the host.
#   host_session_test.sh MODE WINE_RUN PREFIX HOST_EXE SPEECH_WAV MODEL VOCAB SERVER_PY
# MODE "replay": the engine replays the WAV file (KOVA_AUDIO_DEVICE=file:...)
#               and the host calls the entry points it found by ordinal.
# MODE "wave-in": the engine records from wave-in device 0, which Wine backs
#               with ALSA; an ALSA configuration of our own makes ALSA's
#               default capture device the "file" plugin reading the
#               session's raw samples.
# MODE "tls": as "replay", with the server speaking HTTPS under a
#               certificate from a CA the test makes, which the
#               configuration names ("asr_server_tls", "asr_server_ca_file").
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/host_folder.sh"
mode="$1" wine_run="$2" prefix="$3" host="$4" speech="$5" model="$6" vocab="$7" server_py="$8"

dir="$(mktemp -d)"
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"

tls_server=()
tls_config=""
if [ "$mode" = tls ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=kova test CA" \
        -keyout ca.key -out ca.pem 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
        -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
        -out server.pem 2>/dev/null
    tls_server=(--tls server.pem server.key)
    tls_config='"asr_server_tls": true, "asr_server_ca_file": "ca.pem",'
fi
start_scripted_server "$server_py" "${tls_server[@]}" "open the chart" "next 3" "Hello assistant, close the chart."
write_host_config . "$vocab" "$model" "$port" 3.0 "$tls_config"

args=(--results 3 --seconds 120)
case "$mode" in
    replay|tls)
        export KOVA_AUDIO_DEVICE="file:$speech" KOVA_AUDIO_SPEED=2
        args+=(--by-ordinal)
        ;;
    wave-in)
        unset KOVA_AUDIO_DEVICE
        # Raw samples, with silence after the session so the last utterance
        # ends before the file does.
        sox "$speech" -t raw -e signed -b 16 -c 1 -r 16000 session.raw pad 0 3
        # The file plugin reads at most one ALSA buffer at a time, and Wine
        # asks for more; a route plugin on top reads it buffer by buffer.
        cat >alsa.conf <<ALSA
pcm.kovasession {
    type file
    slave.pcm "null"
    file "/dev/null"
    infile "$dir/session.raw"
    format "raw"
}
pcm.!default {
    type route
    slave { pcm "kovasession"; channels 1 }
    ttable.0.0 1
}
ALSA
        export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$dir/alsa.conf"
        ;;
    *) echo "unknown mode $mode"; exit 2 ;;
esac

status=0
"$wine_run" "$prefix" "$host" "${args[@]}" >host.raw 2>host.err || status=$?
if [ "$status" -ne 0 ] && [ ! -s host.raw ] && [ ! -s host.err ]; then
    # The host prints a line before it does anything else, and a line for
    # every failure of its own; exiting with no output at all means Wine did
    # not get as far as running it (seen once in a whole CI run, with the
    # prefix's background services still up from other tests). One more
    # try, with Wine's error messages on so the log shows the cause.
    echo "Wine ran nothing (exit $status, no output); once more with WINEDEBUG=err+all"
    rm -rf log
    status=0
    WINEDEBUG=err+all "$wine_run" "$prefix" "$host" "${args[@]}" >host.raw 2>host.err || status=$?
fi
tr -d '\r' <host.raw >host.out  # a Windows console program's line ends
cat host.out
if [ "$status" -ne 0 ]; then
    echo "kova-win-host exited with $status:"; cat host.err; exit 1
fi
expected='result: text="open the chart" command={"cmd_1":"Open","obj_1":"Chart"}
result: text="next 3" command={"cmd_1":"Next","num_1":"3"}
result: text="Hello assistant, close the chart." command={"call":"Call","cmd_1":"Close","obj_1":"Chart"}'
actual="$(grep '^result: ' host.out || true)"
if [ "$actual" != "$expected" ]; then
    echo "the commands differ:"; diff <(echo "$expected") <(echo "$actual") || true
    echo "--- host's standard error:"; cat host.err
    exit 1
fi
grep -q "by name and by ordinal alike" host.out
[ -f log/wav/recorded_002.wav ] || { echo "no third utterance WAV file"; ls -R log; exit 1; }
echo "$mode: three spoken commands published"
