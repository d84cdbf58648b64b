#!/usr/bin/env bash
# The recipe for splitting an animation over many machines (examples/parallel_render.sh), run
# with GNU parallel on this machine (-S :) and over ssh to a private sshd of the test's own on a loopback
# address standing in for another machine: the pieces, joined, are exactly the frames of one whole run; a
# failed range stops the render with nothing joined, and the other machines keep nothing of the job.
set -u
host=$(realpath "$1")
sample=$(realpath "$2")
recipe=$(realpath "$3")
for tool in parallel ffmpeg ffprobe rsync; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh test)"; exit 77; }
done
work=$(mktemp -d)
sshd_pid=
cleanup() {
    [[ -n $sshd_pid ]] && kill "$sshd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
cd "$work" || exit 1
mkdir -p bin whole frames config
ln -s "$host" bin/vitrelle-host
PATH=$work/bin:$PATH
cp "$sample" chart.png
printf '0 Position 320 240\n15 Position 200 100\n0 Angle 0\n15 Angle 160\n3 Fade 1\n12 Fade 0.4\n' >sweep.keys
export XDG_CONFIG_HOME=$work/config
hashes() { ffmpeg -v error -i "$1" -map 0:v -pix_fmt rgba -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'; }

# The whole run, as frames and as one lossless video.
vitrelle-host animate chart.png whole/frame_%04d.png --keys sweep.keys || fail "whole run"
vitrelle-host animate chart.png whole.mkv --keys sweep.keys || fail "whole video"
frames=16

# The recipe on this machine: ranges of 5 frames (the last one shorter), joined into out/ (made by it).
"$recipe" chart.png sweep.keys $frames out/joined.mkv : 5 || fail "the recipe on this machine"
hashes whole/frame_%04d.png >expected.md5
[[ $(wc -l <expected.md5) -eq $frames ]] || fail "the whole run has $(wc -l <expected.md5) frames"
cmp -s expected.md5 <(hashes out/joined.mkv) || fail "the joined video differs from the whole run's frames"
cmp -s expected.md5 <(hashes whole.mkv) || fail "the whole video differs from the whole run's frames"

# With a file system every job shares, numbered frames straight into it: byte for byte those of one run.
for ((a = 0; a < frames; a += 5)); do printf '%04d-%04d\n' $a $((a + 4 < frames - 1 ? a + 4 : frames - 1)); done >ranges.txt
parallel -S : --halt now,fail=1 \
    'vitrelle-host animate chart.png frames/frame_%04d.png --keys sweep.keys --range {} --threads 1' :::: ranges.txt ||
    fail "parallel frames"
[[ $(ls frames) == "$(ls whole)" ]] || fail "frame files differ: $(ls frames | tr '\n' ' ')"
for file in whole/*; do cmp -s "$file" "frames/${file#whole/}" || fail "${file#whole/} differs from the whole run"; done

# Over ssh: a private sshd on 127.0.0.2 with its own keys, reached as the machine "render2".
sshd=$(command -v sshd || echo /usr/sbin/sshd)
if [[ ! -x $sshd ]] || ! command -v ssh >/dev/null; then
    echo "SKIP (ssh part): sshd or ssh is not installed (openssh-server, scripts/install-deps.sh test)"
elif ! mkdir -p /run/sshd 2>/dev/null && [[ ! -d /run/sshd ]]; then
    echo "SKIP (ssh part): sshd's privilege separation folder /run/sshd is missing"
else
    ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" && ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
    cp "$work/user_key.pub" "$work/authorized_keys"
    port=$((20000 + RANDOM % 20000))
    cat >"$work/sshd_config" <<CONFIG
ListenAddress 127.0.0.2:$port
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
MaxStartups 200
MaxSessions 200
SetEnv PATH=$work/bin:/usr/local/bin:/usr/bin:/bin XDG_CONFIG_HOME=$work/config
CONFIG
    cat >"$work/ssh_config" <<CONFIG
Host render2
    HostName 127.0.0.2
    Port $port
    IdentityFile $work/user_key
    IdentitiesOnly yes
    UserKnownHostsFile $work/known_hosts
    StrictHostKeyChecking accept-new
    BatchMode yes
    LogLevel ERROR
CONFIG
    "$sshd" -D -f "$work/sshd_config" -E "$work/sshd.log" &
    sshd_pid=$!
    export PARALLEL_SSH="ssh -F $work/ssh_config"
    for ((i = 0; i < 50; ++i)); do $PARALLEL_SSH render2 true 2>/dev/null && break; sleep 0.1; done
    if ! $PARALLEL_SSH render2 true; then
        fail "the test's sshd does not answer: $(tail -n 3 "$work/sshd.log")"
    else
        # Footage: a short video, each range decoding only its own frames.
        ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=12:duration=2 -c:v libx264 -g 6 -pix_fmt yuv420p clip.mp4
        printf '0 Angle 0\n23 Angle 120\n0 Fade 1\n' >clip.keys
        vitrelle-host animate clip.mp4 clip-whole.mkv --keys clip.keys || fail "whole run of the clip"
        name=joined-$$
        "$recipe" clip.mp4 clip.keys 24 "out/$name.mkv" render2,: 8 || fail "the recipe over ssh"
        cmp -s <(hashes clip-whole.mkv) <(hashes "out/$name.mkv") ||
            fail "the video joined over ssh differs from the whole run ($(hashes "out/$name.mkv" | wc -l) frames)"
        # A range that fails (the clip has 24 frames, not 30) stops it: nothing joined, nothing left behind.
        rm -f "out/$name.mkv"
        "$recipe" clip.mp4 clip.keys 30 "out/$name.mkv" render2,: 8 2>recipe.log
        status=$?
        [[ $status -ne 0 && ! -e out/$name.mkv ]] && grep -q "a range failed" recipe.log ||
            fail "a failed range: status $status, $(tail -n 2 recipe.log)"
        left=$($PARALLEL_SSH render2 "ls -d vitrelle-job-$name-* 2>/dev/null")
        [[ -z $left ]] || fail "the other machine kept $left"
        ls -d vitrelle-job-* >/dev/null 2>&1 && fail "this machine kept $(ls -d vitrelle-job-*)"
    fi
fi

if [[ $failed -eq 0 ]]; then echo "parallel recipe: passed"; fi
[[ $failed -eq 0 ]]
