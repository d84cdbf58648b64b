#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing.
#   install-deps.sh run    what building and running the host takes
#   install-deps.sh test   that, plus clang with its sanitizer and libFuzzer runtime, clang-format, the MinGW-w64 cross compiler, Wine,
#                          Chromium, ffmpeg, GNU parallel and GEGL (the vitrelle:mirror operation is built where
#                          libgegl-dev is)
set -euo pipefail

profile=${1:-run}
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libtbb-dev libcli11-dev libinih-dev libpng-dev libssl-dev nlohmann-json3-dev
          libvips-dev libdeflate-dev zlib1g-dev libjpeg-dev liblcms2-dev libtiff-dev libwebp-dev libvips-tools
          libbenchmark-dev libopencv-dev libboost-dev
          libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libavutil-dev)
needs_i386=no
case "$profile" in
    run) ;;
    test)
        packages+=(clang libclang-rt-14-dev clang-format-14 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386)
        # The workbench's browser tests: Chromium, and Node.js with npm unless the machine has them already.
        packages+=(chromium)
        # Animations as video: the ffmpeg program reads them back and joins pieces that GNU parallel rendered,
        # copying with rsync, over ssh to a private sshd in the recipe's test.
        packages+=(ffmpeg parallel rsync openssh-client openssh-server)
        # The GEGL operation and the gegl program its tests run.
        packages+=(libgegl-dev gegl)
        # The Debian packages: their dependencies found (dpkg-shlibdeps, file) and their checks.
        packages+=(dpkg-dev file lintian)
        # The files-and-statuses test makes a socket and a JPEG of many scans with a few lines of Python.
        packages+=(python3)
        command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
        needs_i386=yes
        ;;
    *) echo "install-deps.sh: unknown profile '$profile' (run or test)" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

run_as_root() {
    if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

echo "Installing: ${missing[*]}"
if [[ $needs_i386 == yes ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    run_as_root dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
run_as_root apt-get update -q
run_as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
