#!/usr/bin/env bash
# The README's recipe for splitting an animation over many machines, run with GNU parallel on this machine
# only (-S : runs the jobs here, without ssh): the pieces, joined, are exactly the frames of one whole run.
set -u
host=$(realpath "$1")
sample=$(realpath "$2")
for tool in parallel ffmpeg; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh test)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
cd "$work" || exit 1
mkdir -p bin whole pieces frames config
ln -s "$host" bin/vitrelle-host
PATH=$work/bin:$PATH
cp "$sample" chart.png
printf '0 Position 320 240\n15 Position 200 100\n0 Angle 0\n15 Angle 160\n3 Fade 1\n12 Fade 0.4\n' >sweep.keys
export XDG_CONFIG_HOME=$work/config

# The whole run, as frames and as one lossless video.
vitrelle-host animate chart.png whole/frame_%04d.png --keys sweep.keys || fail "whole run"
vitrelle-host animate chart.png whole.mkv --keys sweep.keys || fail "whole video"

# The recipe: ranges of 5 frames (the last one shorter), one job each.
frames=16 size=5
for ((a = 0; a < frames; a += size)); do
    printf '%04d-%04d\n' $a $((a + size - 1 < frames - 1 ? a + size - 1 : frames - 1))
done >ranges.txt
parallel -S : --halt now,fail=1 \
    'vitrelle-host animate chart.png pieces/sweep_{}.mkv --keys sweep.keys --range {} --threads 1' :::: ranges.txt ||
    fail "parallel video pieces"
parallel -S : --halt now,fail=1 \
    'vitrelle-host animate chart.png frames/frame_%04d.png --keys sweep.keys --range {} --threads 1' :::: ranges.txt ||
    fail "parallel frames"
while read -r range; do echo "file 'pieces/sweep_$range.mkv'"; done <ranges.txt >pieces.txt
ffmpeg -v error -f concat -i pieces.txt -c copy joined.mkv || fail "ffmpeg join"

# Frames from the parts are byte for byte those of the whole run, and no more.
[[ $(ls frames) == "$(ls whole)" && $(ls whole | wc -l) -eq $frames ]] || fail "frame files differ: $(ls frames | tr '\n' ' ')"
for file in whole/*; do cmp -s "$file" "frames/${file#whole/}" || fail "${file#whole/} differs from the whole run"; done

# The joined video decodes to the whole run's frames, alpha included.
hashes() { ffmpeg -v error -i "$1" -pix_fmt rgba -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'; }
hashes whole/frame_%04d.png >expected.md5
hashes joined.mkv >joined.md5
hashes whole.mkv >whole-video.md5
[[ $(wc -l <expected.md5) -eq $frames ]] || fail "the whole run has $(wc -l <expected.md5) frames"
cmp -s expected.md5 joined.md5 || fail "the joined video differs from the whole run's frames ($(wc -l <joined.md5) frames)"
cmp -s expected.md5 whole-video.md5 || fail "the whole video differs from the whole run's frames"

if [[ $failed -eq 0 ]]; then echo "parallel recipe: passed"; fi
[[ $failed -eq 0 ]]
