#!/usr/bin/env bash
# Footage in: a video, numbered images and the pages of a TIFF rendered frame by frame, each frame at its
# own frame's values, with the input's rate, audio and colour tags; ranges, damaged and changing inputs.
set -u
host=$(realpath "$1")
for tool in ffmpeg ffprobe vips /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh test)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
cd "$work" || exit 1
mkdir -p decoded ref config
export XDG_CONFIG_HOME=$work/config
run() { "$host" animate "$@" 2>>log.txt; }
hashes() { ffmpeg -v error -i "$1" -map 0:v -pix_fmt rgba -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'; }
probe() { ffprobe -v error -count_frames -show_entries "stream=$2" -of csv=p=0 "$1" | tr '\n' ' '; }
printf '0 Position 30 20\n23 Position 60 40\n0 Angle 0\n23 Angle 120\n0 Fade 1\n20 Fade 0.5\n' >sweep.keys

# The clip: a moving pattern with its frame counter, alpha rising from left to right, and a tone.
ffmpeg -v error -f lavfi -i "testsrc=size=96x64:rate=12:duration=2,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='min(255,X*3)'" \
    -f lavfi -i "sine=frequency=440:duration=2" -c:v ffv1 -c:a flac clip.mkv || { echo "FAIL: cannot make the clip"; exit 1; }
ffmpeg -v error -i clip.mkv -start_number 0 decoded/frame_%04d.png

# FFV1 to FFV1: frame N is what apply writes of the decoded frame N at frame N's values, as straight
# pixels: colour under low alpha that the render left unchanged comes back as it was read. A key on
# every frame gives apply the same values; a still rendered alone at frame N gives frame N too.
for ((n = 0; n < 24; ++n)); do
    fade[n]=$(awk -v n=$n 'BEGIN { printf "%.4f", 1 - n / 48 }')
    printf '%d Position %d %d\n%d Angle %d\n%d Fade %s\n' $n $((30 + n)) $((20 + n)) $n $((5 * n)) $n "${fade[n]}"
done >frames.keys
run clip.mkv out.mkv --keys frames.keys || fail "FFV1 to FFV1: $(tail -n 1 log.txt)"
for ((n = 0; n < 24; ++n)); do
    frame=$(printf %04d $n)
    "$host" apply "decoded/frame_$frame.png" "ref/frame_$frame.png" --pivot $((30 + n)),$((20 + n)) \
        --angle $((5 * n)) --fade "${fade[n]}" 2>>log.txt || fail "apply on frame $n"
    run "decoded/frame_$frame.png" "ref/frame_$frame.mkv" --keys frames.keys --frames 24 --range $n-$n ||
        fail "still at frame $n"
done
for ((n = 0; n < 24; ++n)); do hashes "ref/frame_$(printf %04d $n).png"; done >expected.md5
hashes out.mkv >out.md5
[[ $(wc -l <expected.md5) -eq 24 ]] || fail "the reference has $(wc -l <expected.md5) frames"
cmp -s expected.md5 out.md5 || fail "FFV1 output differs from apply on each frame ($(wc -l <out.md5) frames)"
cmp -s expected.md5 <(for ((n = 0; n < 24; ++n)); do hashes "ref/frame_$(printf %04d $n).mkv"; done) ||
    fail "a still rendered alone at a frame differs from apply at that frame's values"
[[ $(probe out.mkv codec_type,codec_name,r_frame_rate) == "ffv1,video,12/1 flac,audio,0/0 " ]] ||
    fail "FFV1 output streams: $(probe out.mkv codec_type,codec_name,r_frame_rate)"

# The same frames from numbered images and from the pages of a TIFF, and as numbered images out.
run decoded/frame_%04d.png sequence.mkv --keys frames.keys || fail "sequence in: $(tail -n 1 log.txt)"
cmp -s expected.md5 <(hashes sequence.mkv) || fail "numbered images in differ from the video in"
mkdir -p frames
run clip.mkv frames/f_%04d.png --keys frames.keys || fail "footage to images: $(tail -n 1 log.txt)"
cmp -s expected.md5 <(for ((n = 0; n < 24; ++n)); do hashes "frames/f_$(printf %04d $n).png"; done) ||
    fail "footage to numbered images differs from apply on each frame"
vips arrayjoin "$(ls decoded/frame_000[0-5].png | tr '\n' ' ')" strip.v --across 1 &&
    vips tiffsave strip.v pages.tif --page-height 64 || fail "cannot make the TIFF"
run pages.tif pages.mkv --keys frames.keys || fail "TIFF pages in: $(tail -n 1 log.txt)"
cmp -s <(head -n 6 expected.md5) <(hashes pages.mkv) || fail "TIFF pages in differ ($(hashes pages.mkv | wc -l) frames)"

# Other footage: animated PNG, GIF, MOV/ProRes with alpha, animated WebP, each frame of it out.
ffmpeg -v error -i clip.mkv -frames:v 6 -plays 0 -f apng anim.png
ffmpeg -v error -i clip.mkv -frames:v 6 anim.gif
ffmpeg -v error -i clip.mkv -frames:v 6 -c:v prores_ks -pix_fmt yuva444p10le anim.mov
vips webpsave strip.v anim.webp --page-height 64 --lossless
for input in anim.png:6 anim.gif:6 anim.mov:6 anim.webp:6; do
    run "${input%:*}" "out-${input%:*}.mkv" --keys sweep.keys || fail "${input%:*} in: $(tail -n 1 log.txt)"
    got=$(probe "out-${input%:*}.mkv" nb_read_frames | tr -d ' ')
    [[ $got == "${input#*:}" ]] || fail "${input%:*} in: $got frames out"
done

# H.264 and VP9 in: every frame out, at the input's rate, with its audio and colour tags.
ffmpeg -v error -i clip.mkv -c:v libx264 -g 6 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 \
    -c:a aac clip.mp4
ffmpeg -v error -i clip.mkv -c:v libvpx-vp9 -pix_fmt yuva420p -colorspace bt470bg -color_primaries bt470bg \
    -color_trc gamma28 -c:a libopus clip.webm
for kind in mp4 webm; do
    run "clip.$kind" "out.$kind" --keys sweep.keys || fail "$kind in: $(tail -n 1 log.txt)"
    tags=color_space,color_primaries,color_transfer
    [[ $(probe "out.$kind" codec_type,r_frame_rate,nb_read_frames) == "$(probe "clip.$kind" codec_type,r_frame_rate,nb_read_frames)" ]] ||
        fail "$kind: streams $(probe "out.$kind" codec_type,r_frame_rate,nb_read_frames), the input's $(probe "clip.$kind" codec_type,r_frame_rate,nb_read_frames)"
    [[ $(probe "out.$kind" $tags) == "$(probe "clip.$kind" $tags)" ]] ||
        fail "$kind: colour tags $(probe "out.$kind" $tags), the input's $(probe "clip.$kind" $tags)"
done

# Rotation side data stays with MP4, and a note says where it cannot go.
ffmpeg -v error -i clip.mp4 -c copy -metadata:s:v rotate=90 rotated.mp4
: >log.txt
run rotated.mp4 rotated-out.mp4 --keys sweep.keys && run rotated.mp4 rotated-out.mkv --keys sweep.keys ||
    fail "rotated input: $(tail -n 1 log.txt)"
rotation() { ffprobe -v error -show_entries stream_side_data=rotation -of csv=p=0 "$1" | tr -d '\n'; }
[[ $(rotation rotated-out.mp4) == "$(rotation rotated.mp4)" && -n $(rotation rotated.mp4) ]] ||
    fail "rotation: $(rotation rotated-out.mp4), the input's $(rotation rotated.mp4)"
grep -q "rotated-out.mkv: FFV1 in Matroska keeps no rotation" log.txt || fail "no note for the rotation Matroska drops"

# A range of a video is the same frames of a whole run.
run clip.mp4 whole.mkv --keys sweep.keys || fail "whole run of the H.264 clip"
run clip.mp4 part.mkv --keys sweep.keys --range 13-17 || fail "range of the H.264 clip: $(tail -n 1 log.txt)"
cmp -s <(hashes whole.mkv | sed -n 14,18p) <(hashes part.mkv) || fail "--range 13-17 differs from the whole run's frames"
run clip.mp4 past.mkv --keys sweep.keys --range 20-30
[[ $? -eq 1 && ! -e past.mkv ]] || fail "a range past the footage is refused"

# A truncated video stops with one line naming the frame, and nothing is written.
head -c $(($(stat -c %s clip.mkv) * 2 / 3)) clip.mkv >truncated.mkv
: >log.txt
run truncated.mkv truncated-out.mkv --keys sweep.keys
status=$?
[[ $status -eq 1 && ! -e truncated-out.mkv && $(wc -l <log.txt) -eq 1 ]] && grep -q "frame [0-9]" log.txt ||
    fail "truncated input: status $status, $(cat log.txt)"
# Frames that change size are refused with the frame number.
cp -r decoded resized && ffmpeg -v error -y -i decoded/frame_0003.png -vf scale=48:32 resized/frame_0003.png
: >log.txt
run resized/frame_%04d.png resized.mkv --keys sweep.keys
status=$?
[[ $status -eq 1 && ! -e resized.mkv ]] && grep -q "frame 3: the frame is 48x32" log.txt ||
    fail "a frame of another size: status $status, $(cat log.txt)"

# Memory does not grow with the length: peak RSS at 24 and 96 frames of 1920x1080 to FFV1 (printed).
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=24 -frames:v 96 -c:v libx264 -preset ultrafast hd.mp4
peak() { /usr/bin/time -f %M "$host" animate hd.mp4 "$1" --keys sweep.keys --frames "$2" 2>&1 >/dev/null | tail -n 1; }
short=$(peak hd24.mkv 24)
long=$(peak hd96.mkv 96)
echo "peak RSS, 1920x1080 H.264 to FFV1: 24 frames $((short / 1024)) MB, 96 frames $((long / 1024)) MB"
((long < short + short / 4 + 65536)) || fail "memory grows with the length: $short KB at 24 frames, $long KB at 96"

# --threads 1 keeps the whole job, decoder and encoder included, to about one core.
read -r wall user system < <(/usr/bin/time -f "%e %U %S" "$host" animate hd.mp4 one.mkv --keys sweep.keys --frames 24 --threads 1 2>&1 >/dev/null | tail -n 1)
echo "--threads 1, 24 frames of 1920x1080 H.264 to FFV1: ${wall} s wall, $user + $system s CPU"
awk -v w="$wall" -v u="$user" -v s="$system" 'BEGIN { exit !(u + s <= 1.2 * w + 0.05) }' ||
    fail "--threads 1 used $user + $system s of CPU in $wall s"

# Frame sizes the libraries cannot encode: past libavutil's picture bound every container refuses at
# once, in one line, from the input's header: a still, a numbered sequence or the pages of a TIFF, before
# its pixels are decoded (one 16384x16384 frame alone is 1 GB); FFV1 frames too large for 4x4 slices are
# still written.
vips black huge.png 16384 16384 || fail "cannot make the large input"
mkdir -p huge && cp huge.png huge/f_0000.png && cp huge.png huge/f_0001.png
vips black 'huge.tif[compression=deflate,page-height=16384]' 16384 32768 || fail "cannot make the large TIFF"
printf '0 Angle 10\n99 Angle 80\n' >long.keys
for input in huge.png huge/f_%04d.png huge.tif; do
    for ext in mkv mp4 webm gif; do
        errors=$(/usr/bin/time -q -f "peak %M" "$host" animate "$input" "huge.$ext" --keys long.keys 2>&1 >/dev/null)
        status=$?
        kb=$(sed -n 's/^peak //p' <<<"$errors")
        errors=$(grep -v '^peak ' <<<"$errors")
        [[ $status -eq 1 && $(grep -c . <<<"$errors") -eq 1 && ! -e "huge.$ext" && $kb -lt 524288 ]] &&
            grep -q -E "^vitrelle-host: cannot write huge\.$ext: a 16384x16384 frame is larger than FFmpeg takes: .*16255x16255 at most" <<<"$errors" ||
            fail "$input 16384x16384 to .$ext: exit $status, peak $kb KB: $errors"
    done
done
rm -rf huge.png huge huge.tif
available=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
if ((available < 8192)); then
    echo "SKIP: a 7800x7800 FFV1 frame: ${available} MB available, 8 GB needed"
else
    vips black large.png 7800 7800 || fail "cannot make the large input"
    run large.png large.mkv --keys sweep.keys --frames 1 || fail "7800x7800 to FFV1: $(tail -n 1 log.txt)"
    [[ $(probe large.mkv width,height,nb_read_frames) == "7800,7800,1 " ]] ||
        fail "7800x7800 FFV1: $(probe large.mkv width,height,nb_read_frames)"
    rm -f large.png large.mkv
fi

if [[ $failed -eq 0 ]]; then echo "footage in: passed"; fi
[[ $failed -eq 0 ]]
