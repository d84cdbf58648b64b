#!/usr/bin/env bash
# vitrelle-host as an unlucky user meets it: outputs of every kind, inputs that are not files, '-',
# preferences that cannot be saved, and the exit status of every command under every refused service.
set -u
host=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=$(dirname "$0")/../../samples/test-chart.png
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
cat "$work/fifo" >"$work/from-fifo.png" &
"$host" apply "$sample" "$work/fifo" "${cfg[@]}"
wait
[[ -p "$work/fifo" && -s "$work/from-fifo.png" ]]; check "a FIFO is written as a stream" $?
"$host" apply "$sample" - "${cfg[@]}" >"$work/stdout.png"
cmp -s "$work/stdout.png" "$work/from-fifo.png"; check "'-' is standard output" $?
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

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
