#!/usr/bin/env bash
# Footage through animate against the ffmpeg program doing a comparable filter (hflip) with the same
# encoder settings, on the same 1920x1080 clip: wall and CPU time and output size per output format,
# and ffmpeg/ours of the wall times (above 1 means ours is faster). Two mirrors are timed:
# "mirror fixed" (a vertical line through the centre, the same for every frame: the filter comparable
# to hflip) and "mirror sweeping" (the line turning 0 to 180 degrees over the clip, each frame a
# differently rotated picture, which the encoder works harder on than on hflip's), and for that
# harder picture "ffmpeg on ours": the ffmpeg program encoding our own sweeping frames (rendered once
# beforehand, untimed, into lossless FFV1) with the same settings, so both encoders get the same
# pictures while ours also decodes the clip and renders.
# Each row's two programs alternate over the runs (which goes first changing each run), and the
# medians are shown. Before each timed job the script waits PAUSE seconds (default 3): memory a job
# has just freed is quick to hand to the next one, while memory freed a while ago is, on a virtual
# machine that returns free memory to its host, slow to get back; without the pause the job that runs
# second gets the first one's pages and looks faster for it. PAUSE=0 times them back to back.
# Usage: bench/footage_job.sh [build/bin/vitrelle-host] [frames] [runs]
set -eu
host=$(realpath "${1:-build/bin/vitrelle-host}")
frames=${2:-240}
runs=${3:-1}
pause=${PAUSE:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_CONFIG_HOME=$work/config
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=24" -f lavfi -i "sine=frequency=440" -frames:v "$frames" \
    -c:v libx264 -preset fast -crf 18 -pix_fmt yuv420p -c:a aac -shortest clip.mp4
printf '0 Angle 90\n0 Fade 1\n' >fixed.keys
printf '0 Angle 0\n%d Angle 180\n0 Fade 1\n' $((frames - 1)) >sweep.keys
"$host" animate clip.mp4 frames.mkv --keys sweep.keys 2>/dev/null
timed() {  # prints "wall cpu" in seconds
    sleep "$pause"
    /usr/bin/time -f "%e %U %S" "$@" 2>&1 >/dev/null | tail -n 1 | awk '{printf "%.2f %.2f\n", $1, $2 + $3}'
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {printf "%.2f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }
formats=(mp4 mkv webm)
mirrors=(fixed sweep same)
declare -A oursWall oursCpu theirWall theirCpu
for ((run = 1; run <= runs; ++run)); do
    for format in "${formats[@]}"; do
        case $format in
            mp4) encode=(-c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p) ;;
            webm) encode=(-c:v libvpx-vp9 -crf 31 -b:v 0 -row-mt 1 -pix_fmt yuva420p -an) ;;  # WebM takes no AAC
            mkv) encode=(-c:v ffv1 -level 3 -slicecrc 1 -g 1 -slices 16 -pix_fmt bgra) ;;
        esac
        for mirror in "${mirrors[@]}"; do
            row=$format.$mirror
            ours() {
                local keys=$mirror.keys
                [ "$mirror" = same ] && keys=sweep.keys
                read -r w c < <(timed "$host" animate clip.mp4 "ours.$row.$format" --keys "$keys")
                oursWall[$row]+=" $w" oursCpu[$row]+=" $c"
            }
            theirs() {
                local input=(-i clip.mp4 -vf hflip) out=ffmpeg.$format
                [ "$mirror" = same ] && input=(-i frames.mkv) out=ffmpeg.same.$format
                read -r w c < <(timed ffmpeg -v error -y "${input[@]}" -c:a copy "${encode[@]}" "$out")
                theirWall[$row]+=" $w" theirCpu[$row]+=" $c"
            }
            if ((run % 2)); then ours; theirs; else theirs; ours; fi
        done
    done
done
echo "medians of $runs runs, $frames frames, ${pause} s pause before each job, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-16s %18s %18s %20s %12s\n' format mirror "ours wall/cpu s" "ffmpeg wall/cpu s" "size ours/ffmpeg MB" "ffmpeg/ours"
for format in "${formats[@]}"; do
    for mirror in "${mirrors[@]}"; do
        row=$format.$mirror
        ow=$(median <<<"${oursWall[$row]}") oc=$(median <<<"${oursCpu[$row]}")
        tw=$(median <<<"${theirWall[$row]}") tc=$(median <<<"${theirCpu[$row]}")
        case $mirror in
            fixed) label="fixed (~hflip)" theirFile=ffmpeg.$format ;;
            sweep) label=sweeping theirFile=ffmpeg.$format ;;
            same) label="ffmpeg on ours" theirFile=ffmpeg.same.$format ;;
        esac
        printf '%-6s %-16s %18s %18s %20s %12s\n' "$format" "$label" "$ow / $oc" "$tw / $tc" \
            "$(mb "ours.$row.$format") / $(mb "$theirFile")" \
            "$(awk -v a="$tw" -v b="$ow" 'BEGIN { printf "%.2f", a / b }')"
    done
done
