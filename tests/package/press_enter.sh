# Sourced by the tests that run the README's hosts.
#
# press_enter_after_command OUT COMMAND...
# Runs COMMAND (standard output in OUT, standard error in OUT.err) with its
# standard input held open until OUT shows a command, then presses Enter, as
# the person at the host would. Fails when no command came within 90 s or
# the host did not end well after Enter.
press_enter_after_command() {
    local out="$1" fifo pid status=0
    shift
    fifo="$(mktemp -u)"
    mkfifo "$fifo"
    "$@" <"$fifo" >"$out" 2>"$out.err" &
    pid=$!
    exec 7>"$fifo"
    rm -f "$fifo"
    for _ in $(seq 900); do
        grep -q '"cmd_1"' "$out" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo >&7
    exec 7>&-
    wait "$pid" || status=$?
    tr -d '\r' <"$out" >"$out.lf" && mv "$out.lf" "$out"
    if [ "$status" -ne 0 ] || ! grep -q '"cmd_1"' "$out"; then
        echo "the host ($*) heard no command or did not end well (exit $status):"
        cat "$out" "$out.err"
        return 1
    fi
}
