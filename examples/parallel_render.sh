#!/usr/bin/env bash
# Renders an animation over many machines with GNU parallel, one range of frames a job, and joins the
# lossless pieces into one video with the ffmpeg program.
#
# Usage: parallel_render.sh IN KEYS FRAMES OUT.mkv [MACHINES] [RANGE]
#   IN        a still image or footage (a video, numbered images or a multi-page TIFF)
#   FRAMES    frames to render (for footage, its length)
#   MACHINES  GNU parallel's -S list: render1,render2,: (":" is this machine; default ":" alone)
#   RANGE     frames a job (default 12)
#
# Every machine needs vitrelle-host (with its vitrelle.so) on its PATH and rsync, which parallel's
# --basefile and --return copy with; this one also needs GNU parallel and the ffmpeg program (with
# ffprobe). The files go to each machine once, under a folder of this job in its login directory, and
# are removed from the other machines at the end, whether the render finished or stopped.
set -euo pipefail
[[ $# -ge 4 ]] || { sed -n 5,10p "$0" >&2; exit 2; }
in=$1 keys=$2 frames=$3 out=$4 machines=${5:-:} size=${6:-12}
remotes=$(tr ',' '\n' <<<"$machines" | grep -v '^:$' | paste -sd, || true)
fail() { echo "parallel_render.sh: $*" >&2; exit 1; }

for tool in parallel rsync ffmpeg ffprobe vitrelle-host; do
    command -v "$tool" >/dev/null || fail "'$tool' is not on this machine's PATH"
done
if [[ -n $remotes ]]; then
    missing=$(parallel --nonall --tag -S "$remotes" \
        'for tool in rsync vitrelle-host; do command -v $tool >/dev/null || echo "no $tool on its PATH"; done')
    [[ -z $missing ]] || fail "$missing"
fi

# A folder of this job's own, here and on every machine; a piece of an earlier run is never joined.
job=vitrelle-job-$(basename "$out" .mkv)-$$
clean_remotes() { [[ -z $remotes ]] || parallel --nonall -S "$remotes" rm -rf "$job"; }
trap 'clean_remotes; rm -rf "$job"' EXIT
rm -rf "$job" && mkdir -p "$job/pieces" "$(dirname "$out")"
clean_remotes
if [[ $in == *%* ]]; then fail "numbered images as IN: give a video or a TIFF, or render on a shared file system"; fi
input=$job/input.${in##*.}
ln -f "$in" "$input" 2>/dev/null || cp "$in" "$input"
cp "$keys" "$job/animation.keys"
for ((a = 0; a < frames; a += size)); do
    printf '%04d-%04d\n' $a $((a + size - 1 < frames - 1 ? a + size - 1 : frames - 1))
done >"$job/ranges.txt"

# One job a range; the first that fails stops the others, and nothing is joined.
transfer=()
[[ -z $remotes ]] || transfer=(--basefile "$input" --basefile "$job/animation.keys" --return "$job/pieces/{}.mkv" --cleanup)
parallel -S "$machines" --halt now,fail=1 "${transfer[@]}" \
    "mkdir -p $job/pieces && vitrelle-host animate $input $job/pieces/{}.mkv --keys $job/animation.keys --frames $frames --range {} --threads 1" \
    :::: "$job/ranges.txt" || fail "a range failed; nothing was joined"

# Every piece is back with its frames before any is joined.
while IFS=- read -r a b; do
    piece=$job/pieces/$a-$b.mkv
    got=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$piece" 2>/dev/null || true)
    [[ $got == $((10#$b - 10#$a + 1)) ]] || fail "$piece: ${got:-no} frames, the range has $((10#$b - 10#$a + 1))"
    echo "file 'pieces/$a-$b.mkv'"
done <"$job/ranges.txt" >"$job/pieces.txt"
ffmpeg -v error -y -f concat -i "$job/pieces.txt" -c copy "$out"
