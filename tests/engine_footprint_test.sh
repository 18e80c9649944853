#!/usr/bin/env bash
# What an engine writes and whom it talks to, as a clinic's IT department
# would check it: kova-listen creates an engine in an empty working folder,
# listens to a replayed session and has it recognised by the reference
# server on loopback, all under strace -f. Every file the process (any of
# its threads, the runtime's included) creates, opens for writing, renames,
# links or removes must lie in the working folder (cfg/, log/ and the
# folder itself), and every connection or datagram must go to the
# configured server.
#   engine_footprint_test.sh LISTEN LIBRARY ASR_SERVER SOURCE_DIR MODEL SPEECH_WAV
set -euo pipefail
listen="$1" library="$2" server_bin="$3" source="$4" model="$5" speech="$6"
command -v strace >/dev/null || { echo "strace is missing: bash scripts/setup.sh --test installs it"; exit 1; }
work="$(mktemp -d)"
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$server_bin" --vocab "$source/cfg/kova_vocab.json" --port 0 >"$work/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
    port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log" 2>/dev/null)"
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || { cat "$work/server.log"; exit 1; }
    sleep 0.1
done
[ -n "$port" ] || { echo "the server did not start:"; cat "$work/server.log"; exit 1; }

# The working folder holds only the shipped configuration, pointed at this
# server, the model and the vocabulary (both only read, from where they
# lie). The home folder is an empty one of the test's own: anything written
# there is outside the engine's folders and caught like any other path.
folder="$work/host"
mkdir -p "$folder/cfg" "$work/home"
python3 - "$source/cfg/kova_config.json" "$port" "$model" "$source/cfg/kova_vocab.json" \
    "$folder/cfg/kova_config.json" <<'PY'
import json, sys
shipped, port, model, vocab, out = sys.argv[1:]
config = json.load(open(shipped))
config.update(asr_server_ip="127.0.0.1", asr_server_port=port, vad_mdl_fn=model, asr_config_fn=vocab)
json.dump(config, open(out, "w"), indent=4)
PY

# AddressSanitizer's leak check cannot run under ptrace (it stops the
# process's threads with ptrace itself and fails when they are already
# traced); the leak check belongs to the other suites, not this one.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
status=0
(cd "$folder" && HOME="$work/home" KOVA_AUDIO_DEVICE="file:$speech" KOVA_AUDIO_SPEED=2 \
    strace -f -qq -y -s 512 -o "$work/trace" \
        -e trace=open,openat,openat2,creat,truncate,mkdir,mkdirat,mknodat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,unlinkat,rmdir,chdir,fchdir,connect,sendto,sendmsg,sendmmsg \
        "$listen" --library "$library" --results 3 --seconds 120 >"$work/listen.out" 2>&1) || status=$?
grep '^\[.*result: ' "$work/listen.out" || true
if [ "$status" -ne 0 ] || [ "$(grep -c '^\[.*result: ' "$work/listen.out")" -ne 3 ]; then
    echo "kova-listen (exit $status) did not publish the session's three commands:"; cat "$work/listen.out"; exit 1
fi

python3 - "$work/trace" "$folder" "$port" <<'PY'
import os, re, sys
trace, folder, port = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3]
server = f'sin_port=htons({port}), sin_addr=inet_addr("127.0.0.1")'
standard_streams = {"/dev/stdout", "/dev/stderr", "/dev/tty"}
write_flags = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC")
# The path arguments that name what a call creates or changes, by position.
changing = {"creat": [0], "truncate": [0], "mkdir": [0], "mkdirat": [1], "mknodat": [1],
            "rename": [0, 1], "renameat": [1, 3], "renameat2": [1, 3], "link": [1], "linkat": [3],
            "symlink": [1], "symlinkat": [2], "unlink": [0], "unlinkat": [1], "rmdir": [0]}
call = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+= (.*)$")
string = re.compile(r'^(?:(\w+|\d+)<([^>]*)>, )?"((?:[^"\\]|\\.)*)"')

def arguments(text):
    """Splits a call's arguments at the top-level commas."""
    out, depth, quoted, current = [], 0, False, ""
    for i, ch in enumerate(text):
        if ch == '"' and (i == 0 or text[i - 1] != "\\"):
            quoted = not quoted
        if not quoted:
            if ch in "{[<(":
                depth += 1
            elif ch in "}]>)":
                depth -= 1
            elif ch == "," and depth == 0:
                out.append(current.strip())
                current = ""
                continue
        current += ch
    out.append(current.strip())
    return out

def resolve(args, index):
    """The absolute path the argument at index names, taking a directory
    descriptor's path (strace -y prints it) or the working folder."""
    path = args[index].strip('"')
    base = folder
    if index > 0:
        descriptor = re.match(r"^\w+<([^>]*)>$", args[index - 1])
        if descriptor:
            base = descriptor.group(1)
    return os.path.normpath(os.path.join(base, path))

def ours(path):
    return path == folder or path.startswith(folder + os.sep) or path in standard_streams

faults = []
# strace prints a call a thread was in when another ran in two pieces;
# the pieces are joined first.
pending = {}
lines = []
for raw in open(trace, errors="replace"):
    raw = raw.rstrip("\n")
    unfinished = re.match(r"^(\d+)\s+(.*) <unfinished \.\.\.>$", raw)
    resumed = re.match(r"^(\d+)\s+<\.\.\. \w+ resumed>(.*)$", raw)
    if unfinished:
        pending[unfinished.group(1)] = unfinished.group(2)
    elif resumed and resumed.group(1) in pending:
        lines.append(resumed.group(1) + " " + pending.pop(resumed.group(1)) + resumed.group(2))
    else:
        lines.append(raw)
calls = 0
for line in lines:
    m = call.match(line)
    if not m:
        continue
    calls += 1
    name, args = m.group(2), arguments(m.group(3))
    if name in ("open", "openat", "openat2"):
        index = 0 if name == "open" else 1
        if write_flags.search(",".join(args[index + 1:])):
            path = resolve(args, index)
            if not ours(path):
                faults.append(f"writes {path}: {line}")
    elif name in changing:
        for index in changing[name]:
            path = resolve(args, index)
            if not ours(path):
                faults.append(f"changes {path}: {line}")
    elif name in ("chdir", "fchdir"):
        faults.append(f"leaves the working folder, so later paths cannot be checked: {line}")
    elif name in ("connect", "sendto", "sendmsg", "sendmmsg"):
        # A datagram or message without an address goes where its socket
        # was connected, which connect() above already checked.
        if "sa_family=" in line and server not in line:
            faults.append(f"talks to someone other than the server 127.0.0.1:{port}: {line}")
if calls == 0:
    sys.exit(f"{trace}: strace recorded no call")
for fault in faults:
    print(fault)
if faults:
    sys.exit(f"{len(faults)} call(s) outside the engine's folders or to another peer than its server")
print(f"{calls} calls traced: every file written lies in {folder}, every connection goes to 127.0.0.1:{port}")
PY
