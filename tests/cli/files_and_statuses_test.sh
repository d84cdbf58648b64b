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

# SIGTERM while frames are being written: no temporary is left and the status is 143.
rm -f "$work/frames"/*
printf '0 Angle 0\n400 Angle 90\n' >"$work/long-keys.txt"
"$host" animate "$sample" "$work/frames/f%04d.png" --keys "$work/long-keys.txt" "${cfg[@]}" &
pid=$!
for _ in $(seq 100); do [[ -e "$work/frames/f0020.png" ]] && break; sleep 0.05; done
kill -TERM $pid
wait $pid
check "SIGTERM exits 143" $(( $? != 143 ))
! compgen -G "$work/frames/.*" >/dev/null; check "SIGTERM leaves no temporary" $?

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

# The same file twice.
for same in "$work/out.png" "$sample"; do
    cp "$sample" "$work/keep.png"
    errors=$("$host" apply "$work/keep.png" "$work/out.png" --preview "$(sed "s|$sample|$work/keep.png|" <<<"$same")" "${cfg[@]}" 2>&1)
    check "--preview the same as another file: $errors" $(( $? != 2 ))
done
cmp -s "$work/keep.png" "$sample"; check "the input was not overwritten" $?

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

# Smaller faults of the host's own inputs.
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
