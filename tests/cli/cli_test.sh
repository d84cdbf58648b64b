#!/usr/bin/env bash
# vitrelle-host's commands: what they print and how they exit.
set -u
host=$1
plugin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# expect NAME STATUS PATTERN -- COMMAND...: exit status and a line of output matching PATTERN.
expect() {
    local name=$1 status=$2 pattern=$3
    shift 4
    local output
    output=$("$@" 2>&1)
    local got=$?
    if [[ $got -eq $status ]] && grep -q -E -- "$pattern" <<<"$output"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name: exit $got (expected $status), output:"
        echo "$output" | sed 's/^/    /'
    fi
}

# Every error is one line.
expect_one_line() {
    local name=$1
    shift 2
    local lines
    lines=$("$@" 2>&1 >/dev/null | wc -l)
    if [[ $lines -eq 1 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name: $lines lines"; fi
}

cfg=(--config "$work/config")
expect "about prints the About text" 0 '^Vitrelle V1,0$' -- "$host" about "${cfg[@]}"
expect "about with an explicit plug-in" 0 '^Vitrelle V1,0$' -- "$host" about --plugin "$plugin" "${cfg[@]}"
expect "about on an old host" 0 '^Vitrelle V1,0$' -- "$host" about --host-version 5.0 "${cfg[@]}"
expect "missing plug-in" 1 'plug-in not found: /nonexistent/vitrelle.so' -- "$host" about --plugin /nonexistent/vitrelle.so "${cfg[@]}"
echo "not a library" >"$work/fake.so"
expect "plug-in that does not load" 1 'cannot load plug-in' -- "$host" about --plugin "$work/fake.so" "${cfg[@]}"
expect "library without the entry points" 1 'has no entry point PI_Open' -- "$host" about --plugin "$(ldd "$host" | awk '/libtbb/ {print $3}')" "${cfg[@]}"
expect "no command" 2 'vitrelle-host: ' -- "$host"
expect "unknown command" 2 'vitrelle-host: ' -- "$host" frobnicate
expect "bad host version" 2 'host-version' -- "$host" about --host-version 6
expect "bad thread count" 2 'threads' -- "$host" about --threads 0
expect_one_line "usage errors are one line" -- "$host" about --host-version x.y
expect_one_line "runtime errors are one line" -- "$host" about --plugin /nonexistent/vitrelle.so


# apply: bad inputs give one-line errors, exit 1, and never an output file.
sample=$(dirname "$0")/../../samples/test-chart.png
no_output() {
    local name=$1
    if [[ -e "$work/out.png" ]] || compgen -G "$work/.out.png.*" >/dev/null; then
        failed=$((failed + 1)); echo "FAIL: $name left an output file"; rm -f "$work/out.png" "$work"/.out.png.*
    else
        passed=$((passed + 1))
    fi
}
echo "plain text" >"$work/text.png"
head -c 2000 "$sample" >"$work/truncated.png"
printf '\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x01\x11\x70\x00\x00\x00\x02\x08\x06\x00\x00\x00\x74\xd7\x0f\xe5\x00\x00\x00\x0b\x49\x44\x41\x54\x78\x9c\x63\x60\x80\x01\x00\x00\x0a\x00\x01\x7f\x80\x74\x5e\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82' >"$work/huge.png"
expect "missing input" 1 'missing.png' -- "$host" apply "$work/missing.png" "$work/out.png" "${cfg[@]}"; no_output "missing input"
expect "not a PNG" 1 'text.png' -- "$host" apply "$work/text.png" "$work/out.png" "${cfg[@]}"; no_output "not a PNG"
expect "truncated PNG" 1 'truncated.png' -- "$host" apply "$work/truncated.png" "$work/out.png" "${cfg[@]}"; no_output "truncated PNG"
expect "image above the size limit" 1 'above the limit' -- "$host" apply "$work/huge.png" "$work/out.png" "${cfg[@]}"; no_output "huge image"
for bad in "--angle abc" "--angle inf" "--fade nan" "--fade 1e400" "--pivot 1" "--pivot 1,x" "--pivot ,2"; do
    # shellcheck disable=SC2086
    expect "bad value $bad" 1 "${bad%% *}" -- "$host" apply "$sample" "$work/out.png" $bad "${cfg[@]}"; no_output "bad value $bad"
done
# apply's layers and background: layers must have the image's size.
printf '\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82' >"$work/one.png"
for flag in --below --above; do
    expect "$flag layer of another size" 1 "^vitrelle-host: $flag: .*one.png is 1 x 1, the image is 640 x 480$" -- \
        "$host" apply "$sample" "$work/out.png" "$flag" "$work/one.png" "${cfg[@]}"; no_output "$flag of another size"
    expect "$flag layer missing" 1 "$flag: .*missing.png" -- \
        "$host" apply "$sample" "$work/out.png" "$flag" "$work/missing.png" "${cfg[@]}"; no_output "$flag missing"
done
for bad in purple color:1,2 check:1,2,3,4,5,256 color:1,2,x; do
    expect "bad background $bad" 1 '^vitrelle-host: --background' -- \
        "$host" apply "$sample" "$work/out.png" --background "$bad" "${cfg[@]}"; no_output "bad background $bad"
done
expect_one_line "layer errors are one line" -- "$host" apply "$sample" "$work/out.png" --below "$work/one.png" "${cfg[@]}"
# The layers and the background are the preview's; the applied image is the same without them.
"$host" apply "$sample" "$work/plain.png" "${cfg[@]}" --angle 30
expect "apply with layers and a background" 0 '' -- "$host" apply "$sample" "$work/layered.png" --angle 30 \
    --below "$sample" --above "$sample" --background check:0,0,0,9,9,9 "${cfg[@]}"
if cmp -s "$work/plain.png" "$work/layered.png"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: layers changed the applied image"; fi
rm -f "$work/plain.png" "$work/layered.png"
expect "unwritable output" 1 'cannot write' -- "$host" apply "$sample" "$work/no/such/dir/out.png" "${cfg[@]}"
expect "output missing" 2 'OUT' -- "$host" apply "$sample"
expect "unknown layout" 2 'layout' -- "$host" apply "$sample" "$work/out.png" --layout rgb
expect_one_line "apply errors are one line" -- "$host" apply "$work/truncated.png" "$work/out.png" "${cfg[@]}"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
