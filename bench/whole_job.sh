#!/usr/bin/env bash
# The whole job timed end to end: vitrelle-host apply against `vips flip` and `vips copy` on the same
# generated 7680 x 4320 PNG and JPEG, run interleaved, with medians, ratios and peak memory.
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

# One timed run: "seconds peak-kilobytes" on standard output.
timed() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
        echo "whole_job.sh: failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
    cat "$work/time"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

decoded_mb=$(awk -v w=$width -v h=$height 'BEGIN {printf "%.0f", w * h * 4 / 1048576}')
printf '\n%-6s %-34s %9s %9s %12s\n' format command "median s" "x vitrelle" "peak MB" 
for ext in png jpg; do
    out="$work/out.$ext"
    # The same JPEG quality for everyone: the host's default is 90, vips' own is 75.
    vips_out=$out
    [[ $ext == jpg ]] && vips_out="$out[Q=90]"
    names=("vitrelle-host apply" "vips flip horizontal" "vips copy")
    commands=("$host apply $work/in.$ext $out"
              "vips flip $work/in.$ext $vips_out horizontal"
              "vips copy $work/in.$ext $vips_out")
    declare -A times=() peaks=()
    for ((run = 0; run < runs; ++run)); do
        for i in 0 1 2; do
            read -r seconds kilobytes < <(timed ${commands[$i]})
            times[$i]+="$seconds "
            peaks[$i]=$(( ${peaks[$i]:-0} > kilobytes ? ${peaks[$i]:-0} : kilobytes ))
        done
    done
    ours=$(tr ' ' '\n' <<<"${times[0]}" | grep . | median)
    for i in 0 1 2; do
        m=$(tr ' ' '\n' <<<"${times[$i]}" | grep . | median)
        printf '%-6s %-34s %9.2f %9.2f %12.0f\n' "$ext" "${names[$i]}" "$m" \
            "$(awk -v a="$m" -v b="$ours" 'BEGIN {print a / b}')" "$(( ${peaks[$i]} / 1024 ))"
    done
    unset times peaks
done
echo
echo "x vitrelle: the command's median time over vitrelle-host apply's (above 1: vitrelle-host is faster);"
echo "peak MB: the largest resident set of the runs; the decoded image is $decoded_mb MB of RGBA."
