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
# --repeat: the same image, and the median time of one render as the last line on standard error.
timing=$("$host" apply "$sample" "$work/repeated.png" --angle 30 --repeat 3 --threads 2 "${cfg[@]}" 2>&1 >/dev/null | tail -n 1)
if cmp -s "$work/plain.png" "$work/repeated.png" && grep -q -E '^render median [0-9]+\.[0-9]+ ms, [0-9]+\.[0-9] Mpix/s$' <<<"$timing"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1)); echo "FAIL: apply --repeat: '$timing', or the image differs"
fi
expect "repeat of none" 2 'repeat' -- "$host" apply "$sample" "$work/out.png" --repeat 0 "${cfg[@]}"
rm -f "$work/plain.png" "$work/layered.png" "$work/repeated.png"
# --preview: the picture the requester shows, at most 162 pixels on its longer side, of the values given.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $3 * 256 + $4 "x" $7 * 256 + $8}'; }
expect "apply with a preview" 0 '' -- "$host" apply "$sample" "$work/out.png" --preview "$work/straight.png" "${cfg[@]}"
expect "preview of an angle" 0 '' -- "$host" apply "$sample" "$work/out.png" --angle 30 --preview "$work/turned.png" "${cfg[@]}"
if [[ "$(png_size "$work/straight.png")" == 162x121 ]] && [[ -f "$work/turned.png" ]] && ! cmp -s "$work/straight.png" "$work/turned.png"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1)); echo "FAIL: previews: $(png_size "$work/straight.png"), the angle did not reach the preview or it is missing"
fi
rm -f "$work/out.png" "$work/straight.png" "$work/turned.png"
expect "unwritable preview" 1 'cannot write' -- "$host" apply "$sample" "$work/out.png" --preview "$work/no/such/dir/p.png" "${cfg[@]}"
rm -f "$work/out.png"
expect "unwritable output" 1 'cannot write' -- "$host" apply "$sample" "$work/no/such/dir/out.png" "${cfg[@]}"
expect "output missing" 2 'OUT' -- "$host" apply "$sample"
expect "unknown layout" 2 'layout' -- "$host" apply "$sample" "$work/out.png" --layout rgb
expect_one_line "apply errors are one line" -- "$host" apply "$work/truncated.png" "$work/out.png" "${cfg[@]}"

# --fail: host services and the plug-in's own allocations refused, by name or number, every time or at the Nth call.
expect "refused settings record" 1 'the plug-in could not be opened' -- "$host" about --fail calloc "${cfg[@]}"
expect "refused About message" 1 'About' -- "$host" about --fail 134 "${cfg[@]}"
expect "a later call refused" 0 '^Vitrelle V1,0$' -- "$host" about --fail calloc:2 --fail HS_MESSAGE:2 "${cfg[@]}"
for bad in HS_NOPE 77 calloc:0 HS_NEW_BUFFER:x HS_NEW_BUFFER: ":3"; do
    expect "bad --fail $bad" 2 "^vitrelle-host: --fail" -- "$host" about --fail "$bad" "${cfg[@]}"
done
expect_one_line "--fail errors are one line" -- "$host" apply "$sample" "$work/out.png" --fail HS_NOPE
# A refused service makes the status 1; a missing preview is only a warning, the image is still written.
expect "no buffer: no preview" 1 'warning: the plug-in showed no preview' -- "$host" apply "$sample" "$work/out.png" --fail HS_NEW_BUFFER --preview "$work/p.png" "${cfg[@]}"
if [[ -s "$work/out.png" ]]; then passed=$((passed + 1)); rm -f "$work/out.png"; else failed=$((failed + 1)); echo "FAIL: no image without a preview"; fi
if [[ -e "$work/p.png" ]]; then failed=$((failed + 1)); echo "FAIL: a preview was written without a buffer"; else passed=$((passed + 1)); fi
# Every row refused: the layers are never composited, as if there were none.
"$host" apply "$sample" "$work/out.png" --angle 30 --preview "$work/bare.png" "${cfg[@]}"
expect "no rows of the layers" 1 'refused HS_READ_PIXELS' -- "$host" apply "$sample" "$work/out.png" --angle 30 --below "$sample" --above "$sample" \
    --fail HS_READ_PIXELS --preview "$work/unlayered.png" "${cfg[@]}"
"$host" apply "$sample" "$work/out.png" --angle 30 --below "$sample" --preview "$work/layered.png" "${cfg[@]}"
if cmp -s "$work/bare.png" "$work/unlayered.png" && ! cmp -s "$work/bare.png" "$work/layered.png"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1)); echo "FAIL: refused rows still reached the preview, or the layer never did"
fi
rm -f "$work/out.png" "$work/bare.png" "$work/unlayered.png" "$work/layered.png"
printf 'open\n' >"$work/open.txt"
expect "requester refused" 1 'refused HS_OPEN_REQUESTER' -- "$host" session "$sample" --events "$work/open.txt" --dump "$work/state.json" \
    --fail HS_OPEN_REQUESTER "${cfg[@]}"
if grep -q "Can't Open Requester" "$work/state.json"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: no message for a refused requester"; fi
rm -f "$work/state.json"


# animate: a bad keys file is refused before anything renders.
mkdir -p "$work/frames"
bad_keys() {
    local name=$1 content=$2 reason=$3
    printf '%b' "$content" >"$work/keys.txt"
    expect "keys: $name" 1 "$reason" -- "$host" animate "$sample" "$work/frames/f_%03d.png" --keys "$work/keys.txt" "${cfg[@]}"
    if compgen -G "$work/frames/*" >/dev/null; then failed=$((failed + 1)); echo "FAIL: keys: $name wrote frames"; rm -f "$work/frames"/*; else passed=$((passed + 1)); fi
}
bad_keys "unknown parameter" '0 Position 1 2\n3 Zoom 2\n' 'line 2: unknown parameter'
bad_keys "too few values" '0 Position 1\n' 'line 1: Position takes 2 or 3 values'
bad_keys "too many values" '# comment\n\n0 Angle 1 2\n' 'line 3: Angle takes 1 value'
bad_keys "not a number" '0 Fade half\n' "line 1: value 'half'"
bad_keys "not finite" '0 Fade inf\n' "line 1: value 'inf'"
bad_keys "negative frame" '-1 Fade 0.5\n' "line 1: frame '-1'"
printf '0 Position 320 240\n4 Position 100 100 0\n0 Angle 0\n4 Angle 90\n4 Fade 0.5\n' >"$work/keys.txt"
expect "animate renders every frame" 0 '' -- "$host" animate "$sample" "$work/frames/f_%03d.png" --keys "$work/keys.txt" --frames 6 --keys-out "$work/keys-out.txt" "${cfg[@]}"
if [[ $(ls "$work/frames" | wc -l) -eq 6 && -s "$work/frames/f_005.png" ]] && grep -q '^4 Angle 90$' "$work/keys-out.txt"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: animate output"; fi
expect "pattern without a frame number" 1 'OUT_PATTERN' -- "$host" animate "$sample" "$work/frames/f.png" --keys "$work/keys.txt" "${cfg[@]}"
expect "pattern with two numbers" 1 'OUT_PATTERN' -- "$host" animate "$sample" "$work/frames/f_%d_%d.png" --keys "$work/keys.txt" "${cfg[@]}"
expect "pattern with a string conversion" 1 'OUT_PATTERN' -- "$host" animate "$sample" "$work/frames/f_%s.png" --keys "$work/keys.txt" "${cfg[@]}"

# animate --range: the frames of a part are those of the whole run, named by their own numbers.
mkdir -p "$work/part"
expect "animate a range" 0 '' -- "$host" animate "$sample" "$work/part/f_%03d.png" --keys "$work/keys.txt" --frames 6 --range 3-5 "${cfg[@]}"
if [[ $(ls "$work/part") == $'f_003.png\nf_004.png\nf_005.png' ]] && cmp -s "$work/part/f_003.png" "$work/frames/f_003.png" &&
   cmp -s "$work/part/f_004.png" "$work/frames/f_004.png" && cmp -s "$work/part/f_005.png" "$work/frames/f_005.png"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1)); echo "FAIL: a range's frames differ from the whole run's: $(ls "$work/part" | tr '\n' ' ')"
fi
rm -f "$work/part"/*
# Bad ranges and video settings: one line before anything renders. The keys end at frame 4.
for bad in "2 5-3 first frame is after the last" "2 --range=-2-5 numbered from 0" "2 3--5 numbered from 0" "2 3 such as 3-5" \
           "2 a-b such as 3-5" "2 3- such as 3-5" "1 3-9 keys end at frame 4" "1 3-9:--frames=6 frames 0 to 5"; do
    read -r status range reason <<<"$bad"
    [[ $range == --range=* ]] || range="--range=$range"
    # shellcheck disable=SC2206
    args=(${range/:/ })
    expect "bad range ${args[*]}" "$status" "$reason" -- "$host" animate "$sample" "$work/part/f_%03d.png" --keys "$work/keys.txt" "${args[@]}" "${cfg[@]}"
    expect_one_line "bad range ${args[*]} is one line" -- "$host" animate "$sample" "$work/part/f_%03d.png" --keys "$work/keys.txt" "${args[@]}" "${cfg[@]}"
done
expect "--fps for frames" 2 'video output' -- "$host" animate "$sample" "$work/part/f_%03d.png" --keys "$work/keys.txt" --fps 30 "${cfg[@]}"
expect "--quality for lossless video" 2 'lossless' -- "$host" animate "$sample" "$work/part/v.mkv" --keys "$work/keys.txt" --quality 20 "${cfg[@]}"
expect "--quality off the scale" 2 'from 0 to 51' -- "$host" animate "$sample" "$work/part/v.mp4" --keys "$work/keys.txt" --quality 52 "${cfg[@]}"
expect "--fps 0" 2 'frame rate' -- "$host" animate "$sample" "$work/part/v.webm" --keys "$work/keys.txt" --fps 0 "${cfg[@]}"
expect "video into a missing directory" 1 'cannot write' -- "$host" animate "$sample" "$work/no/such/v.webm" --keys "$work/keys.txt" "${cfg[@]}"
if compgen -G "$work/part/*" >/dev/null || compgen -G "$work/part/.*.mkv.*" >/dev/null; then
    failed=$((failed + 1)); echo "FAIL: a refused animate wrote $(ls -A "$work/part")"; rm -f "$work/part"/* "$work/part"/.??*
else
    passed=$((passed + 1))
fi
# A range to video gives that part; a format without alpha says so in one note.
expect "range to MP4" 0 'note: .*H.264 in MP4 keeps no alpha' -- "$host" animate "$sample" "$work/part/v.mp4" --keys "$work/keys.txt" --range 1-4 --fps 30 "${cfg[@]}"
if command -v ffprobe >/dev/null; then
    got=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames,width,height,avg_frame_rate -of csv=p=0 "$work/part/v.mp4")
    if [[ $got == "640,480,30/1,4" ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: range to MP4 read back as $got"; fi
fi
# --fps as both commands take it: refused values are one-line usage errors; a broadcast rate is exact.
for bad in 0 -1 abc 1/0 0/25 24.5.1 ""; do
    for command in "animate $sample $work/part/v.mkv --keys $work/keys.txt" "serve $sample --port 0"; do
        # shellcheck disable=SC2086
        expect "${command%% *} --fps '$bad'" 2 'frame rate must be a number' -- "$host" $command --fps "$bad" "${cfg[@]}"
        # shellcheck disable=SC2086
        expect_one_line "${command%% *} --fps '$bad' is one line" -- "$host" $command --fps "$bad" "${cfg[@]}"
    done
done
expect "serve --fps above 240" 2 'at most 240' -- "$host" serve "$sample" --port 0 --fps 241 "${cfg[@]}"
if command -v ffprobe >/dev/null; then
    for rate in 23.976 24000/1001; do
        rm -f "$work/part/v.mkv"
        expect "animate --fps $rate" 0 '' -- "$host" animate "$sample" "$work/part/v.mkv" --keys "$work/keys.txt" --range 0-2 --fps "$rate" "${cfg[@]}"
        got=$(ffprobe -v error -select_streams v -show_entries stream=r_frame_rate,avg_frame_rate -of csv=p=0 "$work/part/v.mkv")
        if [[ $got == "24000/1001,24000/1001" ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: --fps $rate read back as $got"; fi
    done
fi

# The host's own inputs, corrupt or out of range: one-line errors, exit 1 (2 for the command line), nothing written.
printf '\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x00\x00\xcf\xc0\xf0\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82' >"$work/corrupt.png"
printf '\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x00\x00\x00\x00\x01\x08\x06\x00\x00\x00\x00\x00\x00\x00' >"$work/zero.png"
for bad in corrupt zero; do
    expect "$bad PNG" 1 "$bad.png" -- "$host" apply "$work/$bad.png" "$work/out.png" "${cfg[@]}"; no_output "$bad PNG"
    expect_one_line "$bad PNG error is one line" -- "$host" apply "$work/$bad.png" "$work/out.png" "${cfg[@]}"
done
printf 'open\nmouse fly 1 2\n' >"$work/bad-events.txt"
expect "events: bad line" 1 'bad-events.txt: line 2: ' -- "$host" session "$sample" --events "$work/bad-events.txt" \
    --out "$work/out.png" --dump "$work/state.json" "${cfg[@]}"
no_output "events: bad line"
expect_one_line "events errors are one line" -- "$host" session "$sample" --events "$work/bad-events.txt" "${cfg[@]}"
expect "events: missing file" 1 'cannot read' -- "$host" session "$sample" --events "$work/none.txt" "${cfg[@]}"
expect "session: unwritable dump" 1 'cannot write' -- "$host" session "$sample" --events "$work/open.txt" \
    --dump "$work/no/such/dir/state.json" --out "$work/out.png" "${cfg[@]}"
no_output "session: unwritable dump"
expect "session: unwritable output" 1 'cannot write' -- "$host" session "$sample" --events "$work/open.txt" \
    --out "$work/no/such/dir/out.png" "${cfg[@]}"
if compgen -G "$work/state.json" >/dev/null || compgen -G "$work/.state.json.*" >/dev/null; then
    failed=$((failed + 1)); echo "FAIL: a state dump was left behind"
else
    passed=$((passed + 1))
fi
rm -f "$work/frames"/*
printf '999999999 Fade 0.5\n' >"$work/far-keys.txt"
expect "keys far out" 1 'give --frames' -- "$host" animate "$sample" "$work/frames/f_%03d.png" --keys "$work/far-keys.txt" "${cfg[@]}"
expect "keys file missing" 1 'cannot read' -- "$host" animate "$sample" "$work/frames/f_%03d.png" --keys "$work/none.txt" "${cfg[@]}"
if compgen -G "$work/frames/*" >/dev/null; then failed=$((failed + 1)); echo "FAIL: frames were written"; rm -f "$work/frames"/*; else passed=$((passed + 1)); fi
expect "unwritable frames" 1 'cannot write' -- "$host" animate "$sample" "$work/no/such/f_%03d.png" --keys "$work/keys.txt" "${cfg[@]}"
for bad in "session $sample --events $work/open.txt --frame -1" "animate $sample $work/f_%d.png --keys $work/keys.txt --frames 0" \
           "about --threads 2000" "about --frobnicate" "apply $sample"; do
    # shellcheck disable=SC2086
    expect "bad command line: $bad" 2 '^vitrelle-host: ' -- "$host" $bad "${cfg[@]}"
done

# Formats: read by content, written by the output's extension; an unknown extension is refused first.
expect "unknown output extension" 2 'must be .png, .jpg' -- "$host" apply "$sample" "$work/out.bmp" "${cfg[@]}"
if [[ -e "$work/out.bmp" ]]; then failed=$((failed + 1)); echo "FAIL: out.bmp written"; else passed=$((passed + 1)); fi
expect "unknown preview extension" 2 'preview' -- "$host" apply "$sample" "$work/out.png" --preview "$work/p.gif" "${cfg[@]}"
expect "unknown session output extension" 2 'must be .png' -- "$host" session "$sample" --events "$work/open.txt" --out "$work/o.txt" "${cfg[@]}"
expect "unknown frame extension" 2 'must be .png' -- "$host" animate "$sample" "$work/f_%03d.gif" --keys "$work/keys.txt" "${cfg[@]}"
expect "compression out of range" 2 'compression' -- "$host" apply "$sample" "$work/out.png" --compression 10 "${cfg[@]}"
expect "quality out of range" 2 'quality' -- "$host" apply "$sample" "$work/out.jpg" --quality 0 "${cfg[@]}"
for ext in jpg tif webp; do
    expect "apply writes .$ext" 0 '' -- "$host" apply "$sample" "$work/chart.$ext" --angle 30 "${cfg[@]}"
    cp "$work/chart.$ext" "$work/chart-$ext.png"  # a name that says nothing of the content
    expect "apply reads .$ext by content" 0 '' -- "$host" apply "$work/chart-$ext.png" "$work/again.png" "${cfg[@]}"
done
expect "JPEG output notes the dropped alpha" 0 'note: .*chart.jpg: JPEG holds no transparency' -- \
    "$host" apply "$sample" "$work/chart.jpg" --fade 0.5 "${cfg[@]}"
"$host" apply "$sample" "$work/plain.png" --angle 30 "${cfg[@]}"
"$host" apply "$sample" "$work/fast.png" --angle 30 --compression 0 "${cfg[@]}"
"$host" apply "$work/fast.png" "$work/fast-again.png" --fade 0 "${cfg[@]}"
"$host" apply "$work/plain.png" "$work/plain-again.png" --fade 0 "${cfg[@]}"
if cmp -s "$work/plain-again.png" "$work/fast-again.png" && [[ $(stat -c %s "$work/fast.png") -gt $(stat -c %s "$work/plain.png") ]]; then
    passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: --compression changed the pixels, or the size did not follow the level"; fi
rm -f "$work"/chart* "$work"/again.png "$work"/plain*.png "$work"/fast*.png

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
