#!/usr/bin/env bash
# Two builds of the host side by side on translucent footage into the videos that keep alpha: the
# same 1920x1080 FFV1 clip (alpha rising across it), rounds interleaved, medians of wall and CPU
# time, new/old ratios (below 1 means the new build is faster) and the output sizes.
# Usage: bench/straight_video_job.sh OLD-HOST NEW-HOST [frames] [rounds]
set -eu
old=$(realpath "$1")
new=$(realpath "$2")
frames=${3:-48}
rounds=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_CONFIG_HOME=$work/config
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=24,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*255/1919'" \
    -frames:v "$frames" -c:v ffv1 clip.mkv
printf '0 Angle 0\n%d Angle 180\n0 Fade 1\n' $((frames - 1)) >sweep.keys
timed() {  # prints "wall cpu" in seconds
    /usr/bin/time -f "%e %U %S" "$@" 2>&1 >/dev/null | tail -n 1 | awk '{printf "%.2f %.2f\n", $1, $2 + $3}'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
printf '%-5s %20s %20s %12s %12s %22s\n' format "old wall/cpu s" "new wall/cpu s" "wall new/old" "cpu new/old" "size old/new bytes"
for format in mkv webm; do
    : >old.times
    : >new.times
    for ((r = 0; r < rounds; ++r)); do
        timed "$old" animate clip.mkv "old.$format" --keys sweep.keys >>old.times
        timed "$new" animate clip.mkv "new.$format" --keys sweep.keys >>new.times
    done
    ow=$(cut -d' ' -f1 old.times | median) oc=$(cut -d' ' -f2 old.times | median)
    nw=$(cut -d' ' -f1 new.times | median) nc=$(cut -d' ' -f2 new.times | median)
    printf '%-5s %20s %20s %12s %12s %22s\n' "$format" "$ow / $oc" "$nw / $nc" \
        "$(awk -v a="$nw" -v b="$ow" 'BEGIN { printf "%.3f", a / b }')" \
        "$(awk -v a="$nc" -v b="$oc" 'BEGIN { printf "%.3f", a / b }')" \
        "$(stat -c %s "old.$format") / $(stat -c %s "new.$format")"
done
