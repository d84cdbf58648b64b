#!/usr/bin/env bash
# Footage through animate against the ffmpeg program doing a comparable filter (hflip) with the same
# encoder settings, on the same 1920x1080 clip: wall and CPU time per output format, and ffmpeg/ours
# (above 1 means ours is faster).
# Usage: bench/footage_job.sh [build/bin/vitrelle-host] [frames]
set -eu
host=$(realpath "${1:-build/bin/vitrelle-host}")
frames=${2:-240}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_CONFIG_HOME=$work/config
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=24" -f lavfi -i "sine=frequency=440" -frames:v "$frames" \
    -c:v libx264 -preset fast -crf 18 -pix_fmt yuv420p -c:a aac -shortest clip.mp4
printf '0 Angle 0\n%d Angle 180\n0 Fade 1\n' $((frames - 1)) >sweep.keys
timed() {  # prints "wall cpu" in seconds
    /usr/bin/time -f "%e %U %S" "$@" 2>&1 >/dev/null | tail -n 1 | awk '{printf "%.2f %.2f\n", $1, $2 + $3}'
}
printf '%-6s %22s %22s %14s\n' format "ours wall/cpu s" "ffmpeg wall/cpu s" "ffmpeg/ours"
for format in mp4 webm mkv; do
    case $format in
        mp4) encode=(-c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p) ;;
        webm) encode=(-c:v libvpx-vp9 -crf 31 -b:v 0 -row-mt 1 -pix_fmt yuva420p -an) ;;  # WebM takes no AAC
        mkv) encode=(-c:v ffv1 -level 3 -slicecrc 1 -g 1 -slices 16 -pix_fmt bgra) ;;
    esac
    read -r ours oursCpu < <(timed "$host" animate clip.mp4 "ours.$format" --keys sweep.keys)
    read -r theirs theirsCpu < <(timed ffmpeg -v error -y -i clip.mp4 -vf hflip -c:a copy "${encode[@]}" "ffmpeg.$format")
    printf '%-6s %22s %22s %14s\n' "$format" "$ours / $oursCpu" "$theirs / $theirsCpu" \
        "$(awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "%.2f", a / b }')"
done
