#!/usr/bin/env bash
# Footage through animate against the ffmpeg program doing a comparable filter (hflip) with the same
# encoder settings, on the same 1920x1080 clip: wall and CPU time and output size per output format,
# and ffmpeg/ours of the wall times (above 1 means ours is faster). With several runs the two
# alternate, which goes first changing each run, and the medians are shown.
# Usage: bench/footage_job.sh [build/bin/vitrelle-host] [frames] [runs]
set -eu
host=$(realpath "${1:-build/bin/vitrelle-host}")
frames=${2:-240}
runs=${3:-1}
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
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {printf "%.2f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }
formats=(mp4 webm mkv)
declare -A oursWall oursCpu theirWall theirCpu
for ((run = 1; run <= runs; ++run)); do
    for format in "${formats[@]}"; do
        case $format in
            mp4) encode=(-c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p) ;;
            webm) encode=(-c:v libvpx-vp9 -crf 31 -b:v 0 -row-mt 1 -pix_fmt yuva420p -an) ;;  # WebM takes no AAC
            mkv) encode=(-c:v ffv1 -level 3 -slicecrc 1 -g 1 -slices 16 -pix_fmt bgra) ;;
        esac
        ours() { read -r w c < <(timed "$host" animate clip.mp4 "ours.$format" --keys sweep.keys); oursWall[$format]+=" $w"; oursCpu[$format]+=" $c"; }
        theirs() { read -r w c < <(timed ffmpeg -v error -y -i clip.mp4 -vf hflip -c:a copy "${encode[@]}" "ffmpeg.$format"); theirWall[$format]+=" $w"; theirCpu[$format]+=" $c"; }
        if ((run % 2)); then ours; theirs; else theirs; ours; fi
    done
done
[ "$runs" -gt 1 ] && echo "medians of $runs runs, $frames frames"
printf '%-6s %22s %22s %18s %12s\n' format "ours wall/cpu s" "ffmpeg wall/cpu s" "size ours/ffmpeg MB" "ffmpeg/ours"
for format in "${formats[@]}"; do
    ow=$(median <<<"${oursWall[$format]}") oc=$(median <<<"${oursCpu[$format]}")
    tw=$(median <<<"${theirWall[$format]}") tc=$(median <<<"${theirCpu[$format]}")
    printf '%-6s %22s %22s %18s %12s\n' "$format" "$ow / $oc" "$tw / $tc" "$(mb "ours.$format") / $(mb "ffmpeg.$format")" \
        "$(awk -v a="$tw" -v b="$ow" 'BEGIN { printf "%.2f", a / b }')"
done
