#!/usr/bin/env bash
# vitrelle-host as an unlucky user meets it: outputs of every kind, inputs that are not files, '-',
# preferences that cannot be saved, and the exit status of every command under every refused service.
set -u
host=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=$(cd "$(dirname "$0")/../../samples" && pwd)/test-chart.png
host=$(command -v "$host")
case $host in /*) ;; *) host=$PWD/$host ;; esac
cd "$work" || exit 1  # a host that took '-' for a file name litters here, not in the caller's directory
passed=0
failed=0
check() {  # check NAME CONDITION-STATUS
    if [[ $2 -eq 0 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $1"; fi
}
# runs NAME STATUS PATTERN -- COMMAND...: the exit status, and standard error matching PATTERN (empty: nothing).
runs() {
    local name=$1 status=$2 pattern=$3
    shift 4
    local errors
    errors=$("$@" 2>&1 >/dev/null)
    local got=$?
    local ok
    if [[ -z "$pattern" ]]; then [[ $got -eq $status && -z "$errors" ]]; else [[ $got -eq $status ]] && grep -q -E -- "$pattern" <<<"$errors"; fi
    ok=$?
    check "$name: exit $got (expected $status): ${errors:0:300}" $ok
}
cfg=(--config "$work/config")
printf 'open\npress set\nmouse down 100 100\nmouse drag 200 200\nmouse up 200 200\nstep angle 5\npress apply\nclose\n' >"$work/events.txt"
printf '0 Angle 10\n1 Angle 20\n' >"$work/keys.txt"
mkdir -p "$work/frames"

# Each --fail service over each command: 0 with nothing on standard error when the service was never
# asked for, else 1 with one line that names it.
#   service             about apply session animate
table="
    HS_APPLY_FILTER     0     1     1       0
    HS_MESSAGE          1     0     0       0
    HS_UPDATE_RECT      0     1     1       1
    HS_RUN_SCRIPT       0     1     1       1
    HS_READ_PIXELS      0     1     1       1
    HS_CLOSE_REQUESTER  0     1     0       0
    HS_REQUESTER        0     1     1       1
    HS_OPEN_REQUESTER   0     1     1       1
    HS_GRAB_SCREEN      0     0     1       0
    HS_RELEASE_SCREEN   0     0     1       0
    HS_PREF_WRITE       0     1     1       1
    HS_PREF_READ        1     1     1       1
    HS_NEW_BUFFER       0     1     1       1
    HS_FREE_BUFFER      0     1     1       1
    HS_ROW_LOOP         0     1     1       1
    HS_LOC_OPEN         1     1     1       1
    HS_LOC_STRING       1     1     1       1
    HS_NEW_PARAMSET     0     1     1       1
    calloc              1     1     1       1
    malloc              0     1     1       1"
while read -r service about apply session animate; do
    [[ -z "$service" ]] && continue
    declare -A runs=(
        [about]="about"
        [apply]="apply $sample $work/out.png --preview $work/preview.png --below $sample"
        [session]="session $sample --events $work/events.txt --out $work/out.png"
        [animate]="animate $sample $work/frames/f%d.png --keys $work/keys.txt"
    )
    declare -A want=([about]=$about [apply]=$apply [session]=$session [animate]=$animate)
    for command in about apply session animate; do
        # shellcheck disable=SC2086
        errors=$("$host" ${runs[$command]} --fail "$service" "${cfg[@]}" 2>&1 >/dev/null)
        status=$?
        last=$(tail -n 1 <<<"$errors")
        if [[ ${want[$command]} -eq 0 ]]; then
            [[ $status -eq 0 && -z "$errors" ]]
        else
            [[ $status -eq 1 ]] && grep -q -E "^vitrelle-host: .*the host refused $service \([0-9]+ calls?\), as --fail asked$" <<<"$last" &&
                [[ $(grep -c -v 'warning:' <<<"$errors") -eq 1 ]]
        fi
        check "$command --fail $service: exit $status (expected ${want[$command]}): $errors" $?
    done
done <<<"$table"
# A render refused: the command says so and writes no image.
rm -f "$work/out.png"
"$host" session "$sample" --events "$work/events.txt" --out "$work/out.png" --fail HS_APPLY_FILTER "${cfg[@]}" 2>"$work/err.txt"
check "refused apply in a session" $(( $? != 1 ))
grep -q 'the plug-in did not render the image: the host refused HS_APPLY_FILTER (1 call)' "$work/err.txt"; check "refused apply says so" $?
[[ ! -e "$work/out.png" ]]; check "refused apply writes no image" $?

# Outputs: a device and a FIFO are written to, not replaced; a link is followed and kept; modes are kept.
if [[ $(id -u) -eq 0 ]] && mknod "$work/null" c 1 3 2>/dev/null; then
    "$host" apply "$sample" "$work/null" "${cfg[@]}"
    [[ -c "$work/null" ]]; check "a character device stays one" $?
else
    echo "SKIPPED: character device output (needs root and mknod)"
fi
mkfifo "$work/fifo"
# Bounded, so that a host that replaced the FIFO cannot leave its reader waiting.
timeout 20 cat "$work/fifo" >"$work/from-fifo.png" &
timeout 20 "$host" apply "$sample" "$work/fifo" "${cfg[@]}"
wait
[[ -p "$work/fifo" && -s "$work/from-fifo.png" ]]; check "a FIFO is written as a stream" $?
"$host" apply "$sample" "$work/plain.png" "${cfg[@]}"
"$host" apply "$sample" - "${cfg[@]}" >"$work/stdout.png"
[[ -s "$work/stdout.png" && ! -e ./- ]] && cmp -s "$work/stdout.png" "$work/plain.png"; check "'-' is standard output" $?
cmp -s "$work/from-fifo.png" "$work/plain.png"; check "the FIFO got the whole image" $?
"$host" apply - "$work/stdin.png" "${cfg[@]}" <"$sample"
cmp -s "$work/stdin.png" "$work/stdout.png"; check "'-' is standard input" $?
cp "$work/stdin.png" "$work/private.png"; chmod 600 "$work/private.png"
ln -s private.png "$work/link.png"
(umask 022; "$host" apply "$sample" "$work/link.png" --angle 30 "${cfg[@]}")
[[ -L "$work/link.png" && $(stat -c %a "$work/private.png") == 600 ]] && ! cmp -s "$work/private.png" "$work/stdin.png"
check "a link's file is written with its mode, the link stays" $?
(umask 077; "$host" apply "$sample" "$work/new.png" "${cfg[@]}")
[[ $(stat -c %a "$work/new.png") == 600 ]]; check "a new file takes the umask" $?
! compgen -G "$work/.*.png.*" >/dev/null; check "no temporaries left" $?

# --keys-out through the same writer: a failure names the file and the reason, and keeps the old file.
echo "old keys" >"$work/keys-out.txt"
mkdir "$work/dir-keys"
"$host" animate "$sample" "$work/frames/f%d.png" --keys "$work/keys.txt" --keys-out "$work/dir-keys" "${cfg[@]}" 2>"$work/err.txt"
check "keys-out to a directory fails" $(( $? != 1 ))
grep -q "cannot write $work/dir-keys: Is a directory" "$work/err.txt"; check "keys-out names the reason" $?

# --keys-out on a full disk (a small tmpfs, where the test may mount one): the old file and no litter.
mkdir -p "$work/small"
if [[ $(id -u) -eq 0 ]] && mount -t tmpfs -o size=64k tmpfs "$work/small" 2>/dev/null; then
    echo "old keys" >"$work/small/keys-out.txt"
    head -c 1000000 /dev/zero >"$work/small/filler" 2>/dev/null
    for frame in $(seq 0 3000); do echo "$frame Angle $frame.123456789"; done >"$work/many-keys.txt"
    "$host" animate "$sample" "$work/frames/k%d.png" --keys "$work/many-keys.txt" --frames 1 \
        --keys-out "$work/small/keys-out.txt" "${cfg[@]}" 2>"$work/err.txt"
    status=$?
    [[ $status -eq 1 ]] && grep -q "cannot write $work/small/keys-out.txt: No space left on device" "$work/err.txt" &&
        [[ $(cat "$work/small/keys-out.txt") == "old keys" && $(ls -A "$work/small" | wc -l) -eq 2 ]]
    ok=$?
    check "--keys-out on a full disk: exit $status: $(cat "$work/err.txt")" $ok
    umount "$work/small"
else
    echo "SKIPPED: --keys-out on a full disk (needs root and a tmpfs mount)"
fi
rm -f "$work/frames"/*

# A signal while frames are being written: no temporary is left and the status is 128 and its number
# (SIGQUIT ends as it always does, without a core here).
rm -f "$work/frames"/*
printf '0 Angle 0\n400 Angle 90\n' >"$work/long-keys.txt"
for signal in HUP INT QUIT TERM PIPE XFSZ; do
    rm -f "$work/frames"/*
    (ulimit -c 0; exec "$host" animate "$sample" "$work/frames/f%04d.png" --keys "$work/long-keys.txt" "${cfg[@]}") &
    pid=$!
    for _ in $(seq 200); do [[ -e "$work/frames/f0020.png" ]] && break; sleep 0.05; done
    kill -"$signal" $pid
    wait $pid
    status=$?
    check "SIG$signal exits $status" $(( status != 128 + $(kill -l "$signal") ))
    ! compgen -G "$work/frames/.*" >/dev/null; check "SIG$signal leaves no temporary" $?
done
rm -f "$work/frames"/*

# Inputs that are not regular files are refused at once, never waited on.
mkfifo "$work/keys-fifo" "$work/events-fifo" "$work/image-fifo"
mkdir -p "$work/locale"
mkfifo "$work/locale/vitrelle.loc"
expect_refused() {
    local name=$1 pattern=$2
    shift 2
    local errors
    errors=$(timeout 20 "$@" 2>&1 >/dev/null)
    local status=$?
    [[ $status -eq 1 ]] && grep -q -E -- "$pattern" <<<"$errors"
    check "$name: exit $status: $errors" $?
}
expect_refused "keys from a FIFO" 'keys-fifo: a FIFO, not a regular file' \
    "$host" animate "$sample" "$work/frames/f%d.png" --keys "$work/keys-fifo" "${cfg[@]}"
expect_refused "events from a FIFO" 'events-fifo: a FIFO, not a regular file' \
    "$host" session "$sample" --events "$work/events-fifo" "${cfg[@]}"
expect_refused "image from a FIFO" 'image-fifo: a FIFO, not a regular file' \
    "$host" apply "$work/image-fifo" "$work/out.png" "${cfg[@]}"
expect_refused "image from a directory" 'a directory, not a regular file' "$host" apply "$work" "$work/out.png" "${cfg[@]}"
# The localisation file is the plug-in's: a FIFO there means the built-in texts, at once.
timeout 20 "$host" about --locale-dir "$work/locale" "${cfg[@]}" | grep -q '^Vitrelle V1,0$'
check "about with a FIFO for its texts" $?
timeout 20 "$host" apply "$sample" "$work/out.png" --locale-dir "$work/locale" "${cfg[@]}"
check "apply with a FIFO for its texts" $?
timeout 20 "$host" session "$sample" --events "$work/events.txt" --locale-dir "$work/locale" "${cfg[@]}"
check "session with a FIFO for its texts" $?

# Outputs that name an input or each other, by name, by a link, through '.' or as a stream name: each
# is a usage error before anything is read, and every file stays byte for byte.
cp "$sample" "$work/keep.png"
ln -sf keep.png "$work/keep-link.png"
ln -sf ../keep.png "$work/frames/l01.png"
cp "$work/keys.txt" "$work/keys-keep.txt"
while IFS= read -r line; do
    [[ -z "$line" ]] && continue
    sums=$(cd "$work" && md5sum keep.png keys-keep.txt events.txt)
    errors=$(cd "$work" && eval "timeout 20 \"\$host\" $line --config \"$work/config\"" 2>&1 >/dev/null)
    status=$?
    [[ $status -eq 2 && $(grep -c . <<<"$errors") -eq 1 ]] && grep -q 'name the same file' <<<"$errors" &&
        [[ $(cd "$work" && md5sum keep.png keys-keep.txt events.txt) == "$sums" ]] && ! compgen -G "$work/frames/c*" >/dev/null
    check "collision: $line: exit $status: $errors" $?
done <<'EOF_TABLE'
apply keep.png keep.png
apply keep.png ./keep-link.png
apply keep.png out.png --preview keep.png
apply keep.png out.png --preview ./out.png
apply keep.png out.png --below keep.png --above out.png
apply keep.png - --preview -
apply keep.png /dev/stdout --preview -
apply keep.png /dev/fd/1 --preview /proc/self/fd/1
session keep.png --events events.txt --dump keep.png
session keep.png --events events.txt --dump events.txt
session keep.png --events events.txt --out out.png --dump out.png
session keep.png --events events.txt --out - --dump /dev/stdout
animate keep.png frames/c%02d.png --keys keys-keep.txt --keys-out keep.png
animate keep.png frames/c%02d.png --keys keys-keep.txt --keys-out frames/c01.png
animate keep.png frames/c%02d.png --keys keys-keep.txt --keys-out keys-keep.txt
animate keep.png frames/l%02d.png --keys keys-keep.txt
animate keep.png v.mkv --keys keys-keep.txt --keys-out v.mkv
animate keep.png keep-link.png --keys keys-keep.txt
session keep.png --events events.txt --dump config/preferences.ini
EOF_TABLE
rm -f "$work/frames/l01.png" "$work/v.mkv"

# The names of a stream are written as the stream, whatever the descriptor is: a pipe, a socket, a file.
"$host" apply "$sample" "$work/plain.png" "${cfg[@]}"
for name in /dev/stdout /dev/fd/1 /proc/self/fd/1; do
    "$host" apply "$sample" "$name" "${cfg[@]}" | cat >"$work/piped.png"
    cmp -s "$work/piped.png" "$work/plain.png"; check "$name through a pipe" $?
    rm -f "$work/redirected.png"
    "$host" apply "$sample" "$name" "${cfg[@]}" >"$work/redirected.png"
    cmp -s "$work/redirected.png" "$work/plain.png"; check "$name redirected to a file" $?
done
"$host" apply "$sample" /dev/stderr "${cfg[@]}" 2>&1 >/dev/null | cat >"$work/piped.png"
cmp -s "$work/piped.png" "$work/plain.png"; check "/dev/stderr through a pipe" $?
"$host" apply "$sample" /dev/fd/3 "${cfg[@]}" 3>&1 >/dev/null | cat >"$work/piped.png"
cmp -s "$work/piped.png" "$work/plain.png"; check "/dev/fd/3 through a pipe" $?
"$host" apply "$sample" >(cat >"$work/substituted.png") "${cfg[@]}"
for _ in $(seq 100); do cmp -s "$work/substituted.png" "$work/plain.png" && break; sleep 0.05; done
cmp -s "$work/substituted.png" "$work/plain.png"; check "a process substitution" $?
python3 -c '
import socket, subprocess, sys
ours, theirs = socket.socketpair()
run = subprocess.Popen(sys.argv[2:], stdout=theirs)
theirs.close()
data = b"".join(iter(lambda: ours.recv(65536), b""))
open(sys.argv[1], "wb").write(data)
sys.exit(run.wait())' "$work/socket.png" "$host" apply "$sample" /dev/stdout "${cfg[@]}"
check "/dev/stdout on a socket: exit $?" $?
cmp -s "$work/socket.png" "$work/plain.png"; check "/dev/stdout on a socket is the image" $?
mkfifo "$work/lonely-fifo"
runs "a FIFO without a reader" 1 'lonely-fifo: a FIFO with no reader after 5 s$' -- timeout 30 "$host" apply "$sample" "$work/lonely-fifo" "${cfg[@]}"

# Work and size are bounded: a JPEG of thousands of scans, endless or huge input, a lowered limit.
python3 -c '
import struct, sys
def seg(marker, body): return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
blocks = bytes(64)  # 512 blocks of one 0 bit each
out = b"\xff\xd8" + seg(0xdb, b"\x00" + bytes([1] * 64))
out += seg(0xc2, b"\x08" + struct.pack(">HH", 256, 128) + b"\x01\x01\x11\x00")
out += seg(0xc4, b"\x00\x01" + bytes(15) + b"\x00") + seg(0xc4, b"\x10\x01" + bytes(15) + b"\x00")
scan = lambda ss, se: seg(0xda, b"\x01\x01\x00" + bytes([ss, se, 0])) + blocks
out += scan(0, 0) + scan(1, 63) * int(sys.argv[2]) + b"\xff\xd9"
open(sys.argv[1], "wb").write(out)' "$work/scans.jpg" 5000
runs "a JPEG of 5000 scans" 1 'scans.jpg: the JPEG has more than 500 scans$' -- timeout 20 "$host" apply "$work/scans.jpg" "$work/out.png" "${cfg[@]}"
# A sanitizer's build cannot start under a ulimit -v (its shadow memory): there, only the limits.
if bash -c 'ulimit -v 1500000; exec "$@"' _ "$host" about "${cfg[@]}" >/dev/null 2>&1; then
runs "standard input without end" 1 '^vitrelle-host: cannot read standard input: (Cannot allocate memory|more than)' -- \
    bash -c 'ulimit -v 1500000; exec timeout 60 "$@" </dev/zero' _ "$host" apply - "$work/out.png" "${cfg[@]}"
truncate -s 2G "$work/sparse.png"
runs "a 2 GB file" 1 '^vitrelle-host: cannot read .*sparse.png: (Cannot allocate memory|more than)' -- \
    bash -c 'ulimit -v 1500000; exec timeout 60 "$@"' _ "$host" apply "$work/sparse.png" "$work/out.png" "${cfg[@]}"
else
    echo "SKIPPED: input under a ulimit -v (this build cannot start under one)"
fi
truncate -s 2G "$work/sparse.png"
runs "a 2 GB file under --max-pixels" 1 'sparse.png: more than 75108864 bytes' -- \
    "$host" apply "$work/sparse.png" "$work/out.png" --max-pixels 1000000 "${cfg[@]}"
rm -f "$work/sparse.png"
runs "--max-pixels below the image" 1 'image of 640 x 480 pixels is above the limit \(65535 a side, 300000 pixels\)$' -- \
    "$host" apply "$sample" "$work/out.png" --max-pixels 300000 "${cfg[@]}"
runs "VITRELLE_MAX_PIXELS" 1 'above the limit \(65535 a side, 1000 pixels\)$' -- env VITRELLE_MAX_PIXELS=1000 "$host" apply "$sample" "$work/out.png" "${cfg[@]}"
runs "a bad VITRELLE_MAX_PIXELS" 2 '^vitrelle-host: VITRELLE_MAX_PIXELS must be a whole number' -- env VITRELLE_MAX_PIXELS=-5 "$host" about "${cfg[@]}"
"$host" apply "$sample" "$work/chart.jpg" "${cfg[@]}"
head -c -2 "$work/chart.jpg" >"$work/no-eoi.jpg"
runs "a JPEG without its end" 1 'no-eoi.jpg: Premature end of JPEG file$' -- "$host" apply "$work/no-eoi.jpg" "$work/out.png" "${cfg[@]}"
runs "a name with a newline in an error" 1 '^vitrelle-host: cannot read .*/no\\nsuch\.png: No such file or directory$' -- \
    "$host" apply "$work/no
such.png" "$work/out.png" "${cfg[@]}"
[[ $("$host" apply "$work/no
such.png" "$work/out.png" "${cfg[@]}" 2>&1 | wc -l) -eq 1 ]]; check "the error is one line" $?
long=$(printf 'x%.0s' $(seq 247)).png
cp "$sample" "$work/$long"
runs "an OUT of 251 bytes that exists" 0 '' -- "$host" apply "$sample" "$work/$long" "${cfg[@]}"
# A temporary whose process is gone is swept by the next run writing the same file; a live one stays.
dead=$(( $(cat /proc/sys/kernel/pid_max) - 1 ))
while kill -0 "$dead" 2>/dev/null; do dead=$((dead - 1)); done
touch -d '2 minutes ago' "$work/.out.png.vh$dead-AbCdEf" "$work/.out.png.vh$$-AbCdEf"
"$host" apply "$sample" "$work/out.png" "${cfg[@]}"
[[ ! -e "$work/.out.png.vh$dead-AbCdEf" && -e "$work/.out.png.vh$$-AbCdEf" ]]; check "a stale temporary is swept" $?
rm -f "$work/.out.png.vh$$-AbCdEf"
mkdir -p "$work/config-nul"
printf '[Vitrelle]\nbroken\0 = 1\nkept = 5\n' >"$work/config-nul/preferences.ini"
"$host" session "$sample" --events "$work/events.txt" --config "$work/config-nul" --dump "$work/nul.json" 2>/dev/null
grep -q '"kept": "5"' "$work/nul.json"; check "a NUL in the preferences hides nothing after it" $?

# Preferences that cannot be saved: one warning, the command's own status, the dump shows the disk.
echo "a file" >"$work/config-file"
errors=$("$host" session "$sample" --events "$work/events.txt" --config "$work/config-file" --dump "$work/state.json" 2>&1)
status=$?
[[ $status -eq 0 && $(grep -c . <<<"$errors") -eq 1 ]] &&
    grep -q "^vitrelle-host: warning: cannot write $work/config-file/preferences.ini: Not a directory$" <<<"$errors"
check "an unsaved preference is reported once: exit $status: $errors" $?
grep -q '"preferences": {}' "$work/state.json"; check "the dump shows no unsaved preference" $?
mkdir -p "$work/config-dir/preferences.ini"
errors=$("$host" session "$sample" --events "$work/events.txt" --config "$work/config-dir" 2>&1 >/dev/null)
grep -q 'preferences.ini: Is a directory' <<<"$errors"; check "preferences.ini a directory: $errors" $?
# serve writes the saves that waited when the workbench closes, on Quit or a signal; a failed write there is
# reported as by any command: the reason on standard error and status 1. Closing the requester saves Open,
# written at once, then Preview, which waits; the configuration folder then becomes a file (root writes
# through permission bits, not through a file).
post() {  # post URL TARGET BODY: as a local process sends it, with the session's token
    python3 - "$@" <<'EOF_PY'
import http.client, sys, urllib.parse
url = urllib.parse.urlsplit(sys.argv[1])
token = urllib.parse.parse_qs(url.query)["token"][0]
connection = http.client.HTTPConnection(url.hostname, url.port, timeout=20)
connection.request("POST", sys.argv[2], sys.argv[3], {"Content-Type": "application/json", "X-Vitrelle-Token": token})
sys.exit(connection.getresponse().status != 200)
EOF_PY
}
while read -r ending folder want; do
    [[ -z "$ending" ]] && continue
    name="serve, $ending, the folder $folder"
    dir=$work/serve-$ending-$folder
    mkdir -p "$dir/config"
    "$host" serve "$sample" --port 0 --config "$dir/config" >"$dir/out.txt" 2>"$dir/err.txt" &
    pid=$!
    for _ in $(seq 200); do grep -q '^Workbench on ' "$dir/out.txt" && break; sleep 0.05; done
    url=$(sed -n 's/^Workbench on \(http[^ ]*\) .*/\1/p' "$dir/out.txt")
    post "$url" /api/event '{"type":"close","reopen":true}'
    check "$name: the requester closes" $?
    grep -q '^Open = 1$' "$dir/config/preferences.ini" && ! grep -q '^Preview' "$dir/config/preferences.ini"
    check "$name: Open written at once, Preview waiting: $(cat "$dir/config/preferences.ini")" $?
    if [[ $folder == replaced ]]; then mv "$dir/config" "$dir/config-was" && echo "a file" >"$dir/config"; fi
    if [[ $ending == Quit ]]; then post "$url" /api/quit '{}' || kill -KILL $pid; else kill -"$ending" $pid; fi
    wait $pid
    status=$?
    errors=$(cat "$dir/err.txt")
    if [[ $want -eq 0 ]]; then
        [[ $status -eq 0 && -z "$errors" ]] && grep -q '^Preview = ' "$dir/config/preferences.ini"
    else
        [[ $status -eq 1 && "$errors" == "vitrelle-host: cannot write $dir/config/preferences.ini: Not a directory" ]]
    fi
    check "$name: exit $status (expected $want): $errors" $?
done <<'EOF_TABLE'
Quit  kept      0
Quit  replaced  1
INT   replaced  1
TERM  replaced  1
EOF_TABLE

# Smaller faults of the host's own inputs.
runs "a denormal angle" 0 '' -- "$host" apply "$sample" "$work/out.png" --angle 1e-320 "${cfg[@]}"
printf '0 Angle 4e-320\n' >"$work/tiny-keys.txt"
runs "a denormal in a keys file" 0 '' -- "$host" animate "$sample" "$work/frames/d%d.png" --keys "$work/tiny-keys.txt" "${cfg[@]}"
runs "--fade 2 warns" 0 '^vitrelle-host: warning: --fade: fade 2 is outside 0 to 1; the plug-in holds it at 1$' -- \
    "$host" apply "$sample" "$work/out.png" --fade 2 "${cfg[@]}"
printf '0 Fade 2\n1 Fade -0.5\n' >"$work/fade-keys.txt"
runs "Fade 2 in a keys file warns alike" 0 "^vitrelle-host: warning: $work/fade-keys.txt: line 1: fade 2 is outside 0 to 1; the plug-in holds it at 1$" -- \
    "$host" animate "$sample" "$work/frames/g%d.png" --keys "$work/fade-keys.txt" --keys-out "$work/fade-out.txt" "${cfg[@]}"
grep -q '^0 Fade 2$' "$work/fade-out.txt" && grep -q '^1 Fade -0.5$' "$work/fade-out.txt"; check "a fade is stored as given" $?
printf '0 Angle 1\n0 Fade 0.5\0garbage\n' >"$work/nul-keys.txt"
runs "a NUL byte in a keys file" 1 'nul-keys.txt: line 2: a NUL byte$' -- "$host" animate "$sample" "$work/frames/n%d.png" --keys "$work/nul-keys.txt" "${cfg[@]}"
printf 'open\nclose\0 x\n' >"$work/nul-events.txt"
runs "a NUL byte in an events file" 1 'nul-events.txt: line 2: a NUL byte$' -- "$host" session "$sample" --events "$work/nul-events.txt" "${cfg[@]}"
printf '\xef\xbb\xbf0 Angle 10\n' >"$work/bom-keys.txt"
runs "a BOM before keys" 0 '' -- "$host" animate "$sample" "$work/frames/b%d.png" --keys "$work/bom-keys.txt" "${cfg[@]}"
printf '\xef\xbb\xbfopen\nclose\n' >"$work/bom-events.txt"
runs "a BOM before events" 0 '' -- "$host" session "$sample" --events "$work/bom-events.txt" "${cfg[@]}"
head -c 10000000 /dev/zero | tr '\0' x >"$work/token.txt"
for run in "animate $sample $work/frames/t%d.png --keys $work/token.txt" "session $sample --events $work/token.txt" \
           "apply $sample $work/out.png --angle $(head -c 100000 "$work/token.txt")"; do
    # shellcheck disable=SC2086
    length=$("$host" $run "${cfg[@]}" 2>&1 | wc -c)
    [[ $length -gt 0 && $length -lt 300 ]]; check "a long token is cut in the error: ${run%% *}: $length bytes" $?
done
threads=$(( $(nproc) + 1 ))
runs "--threads above the machine's" 0 "^vitrelle-host: note: --threads $threads is more than" -- "$host" about --threads "$threads" "${cfg[@]}"
[[ $("$host" about --threads 1024 "${cfg[@]}" 2>&1 >/dev/null | wc -l) -eq 1 ]]; check "--threads 1024 prints one line" $?
for empty in --angle --fade --pivot --preview --background; do
    runs "empty $empty" 2 "^vitrelle-host: $empty: must not be empty" -- "$host" apply "$sample" "$work/out.png" "$empty" "" "${cfg[@]}"
done
runs "empty OUT" 2 'OUT: must not be empty' -- "$host" apply "$sample" "" "${cfg[@]}"
# An image 200 times wider than high has no preview: a warning, and OUT is still written.
printf '\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x01\x90\x00\x00\x00\x02\x08\x06\x00\x00\x00\x76\x66\x8a\x30\x00\x00\x00\x23\x49\x44\x41\x54\x78\xda\xed\xd0\x31\x01\x00\x00\x04\x00\x30\x99\x64\x12\x56\x2b\x32\x70\xef\x58\x81\x45\x57\x0e\x00\x5c\x85\x04\x00\x3e\x16\xd8\x51\x63\x0a\xb4\x8a\x57\x3e\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82' >"$work/thin.png"
rm -f "$work/out.png"
runs "a thin image with --preview" 0 'warning: the plug-in showed no preview; .*thin-preview.png was not written' -- \
    "$host" apply "$work/thin.png" "$work/out.png" --preview "$work/thin-preview.png" "${cfg[@]}"
[[ -s "$work/out.png" && ! -e "$work/thin-preview.png" ]]; check "the thin image's OUT is written" $?

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
