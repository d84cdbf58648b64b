#!/usr/bin/env bash
# The whole job timed end to end: vitrelle-host apply against `vips flip` and `vips copy` on the same
# generated 7680 x 4320 PNG and JPEG, run interleaved, at the same PNG level (6) and JPEG quality
# (90), with medians of wall and processor time, ratios, output sizes and peak memory.
#   bench/whole_job.sh [build/bin/vitrelle-host] [runs, default 5]
# Needs libvips-tools (vips) and GNU time (/usr/bin/time).
set -euo pipefail

host=${1:-build/bin/vitrelle-host}
runs=${2:-5}
width=7680
height=4320
for tool in vips /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "whole_job.sh: $tool is missing (scripts/install-deps.sh run)" >&2; exit 2; }
done
[[ -x $host ]] || { echo "whole_job.sh: no $host; build first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A photograph-like picture: smooth Perlin colour fields with fine sensor-like noise on top.
echo "generating ${width} x ${height} PNG and JPEG in $work ..." >&2
for band in 1 2 3; do
    vips perlin "$work/p$band.v" $width $height --cell-size $((160 * band)) --seed $band
    vips gaussnoise "$work/n$band.v" $width $height --sigma 0.04 --mean 0 --seed $((band + 10))
    vips add "$work/p$band.v" "$work/n$band.v" "$work/s$band.v"
    vips linear "$work/s$band.v" "$work/c$band.v" 127 128 --uchar
done
vips bandjoin "$work/c1.v $work/c2.v $work/c3.v" "$work/picture.v"
vips copy "$work/picture.v" "$work/in.png"
vips copy "$work/picture.v" "$work/in.jpg[Q=90]"
rm -f "$work"/*.v
ls -l "$work/in.png" "$work/in.jpg" | awk '{print $5, $NF}' >&2

# One timed run: "seconds peak-kilobytes cpu-seconds" on standard output.
timed() {
    /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
        echo "whole_job.sh: failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
    awk '{print $1, $2, $3 + $4}' "$work/time"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

decoded_mb=$(awk -v w=$width -v h=$height 'BEGIN {printf "%.0f", w * h * 4 / 1048576}')
printf '\n%-6s %-34s %9s %10s %9s %14s %10s %12s\n' format command "median s" "x vitrelle" "cpu s" "cpu x vitrelle" "output MB" "peak MB"
for ext in png jpg; do
    out="$work/out.$ext"
    # The same settings for everyone: PNG level 6 (libvips' default, the host's is 1) and JPEG quality
    # 90 (the host's default, libvips' is 75); libvips' PNG writer with every filter is libpng's choice.
    if [[ $ext == png ]]; then
        ours="--compression 6"
        names=("vitrelle-host apply" "vips flip horizontal" "vips flip, every PNG filter" "vips copy")
        targets=("$out[compression=6]" "$work/all.png[compression=6,filter=all]" "$out[compression=6]")
    else
        ours=""
        names=("vitrelle-host apply" "vips flip horizontal" "vips flip, optimised Huffman" "vips copy")
        targets=("$out[Q=90]" "$work/all.jpg[Q=90,optimize_coding]" "$out[Q=90]")
    fi
    commands=("$host apply $work/in.$ext $out $ours"
              "vips flip $work/in.$ext ${targets[0]} horizontal"
              "vips flip $work/in.$ext ${targets[1]} horizontal"
              "vips copy $work/in.$ext ${targets[2]}")
    outputs=("$out" "$out" "$work/all.$ext" "$out")
    declare -A times=() peaks=() cpus=() sizes=()
    for ((run = 0; run < runs; ++run)); do
        for i in 0 1 2 3; do
            read -r seconds kilobytes cpu < <(timed ${commands[$i]})
            times[$i]+="$seconds "
            cpus[$i]+="$cpu "
            peaks[$i]=$(( ${peaks[$i]:-0} > kilobytes ? ${peaks[$i]:-0} : kilobytes ))
            sizes[$i]=$(stat -c %s "${outputs[$i]}")
        done
    done
    ours=$(tr ' ' '\n' <<<"${times[0]}" | grep . | median)
    ours_cpu=$(tr ' ' '\n' <<<"${cpus[0]}" | grep . | median)
    for i in 0 1 2 3; do
        m=$(tr ' ' '\n' <<<"${times[$i]}" | grep . | median)
        c=$(tr ' ' '\n' <<<"${cpus[$i]}" | grep . | median)
        printf '%-6s %-34s %9.2f %10.2f %9.2f %14.2f %10.2f %12.0f\n' "$ext" "${names[$i]}" "$m" \
            "$(awk -v a="$m" -v b="$ours" 'BEGIN {print a / b}')" "$c" \
            "$(awk -v a="$c" -v b="$ours_cpu" 'BEGIN {print a / b}')" \
            "$(awk -v s="${sizes[$i]}" 'BEGIN {print s / 1e6}')" "$(( ${peaks[$i]} / 1024 ))"
    done
    unset times peaks cpus sizes
done
echo
echo "x vitrelle: the command's median time over vitrelle-host apply's (above 1: vitrelle-host is faster);"
echo "cpu s: the median of user and system time; cpu x vitrelle: that over vitrelle-host apply's (above 1:"
echo "vitrelle-host takes less); output MB: the file the command wrote;"
echo "peak MB: the largest resident set of the runs; the decoded image is $decoded_mb MB of RGBA."
