#!/usr/bin/env bash
# The Debian packages as a machine gets them: built by CPack from the build
# tree, passed by lintian without errors, unpacked into a root of their own
# and run from there: the host with its plug-in, the GEGL operation from
# GEGL's system folder in that root, and a C program against the engine.
# usage: packages_test.sh CPACK BUILD_DIR GEGL_SYSTEM_DIR GEGL_PROGRAM CC FLAGS CONSUMER_C SCRATCH
set -euo pipefail
cpack=$1 build=$2 gegl_dir=$3 gegl=$4 cc=$5 flags=$6 consumer=$7 scratch=$8
rm -rf "$scratch"
mkdir -p "$scratch/root"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
packages=(vitrelle-host vitrelle-gegl libvitrelle-mirror1 libvitrelle-mirror-dev)
for package in "${packages[@]}"; do
    deb=$(ls "$scratch/out/${package}"_*.deb)
    if [ "$package" != libvitrelle-mirror-dev ] && ! dpkg-deb -f "$deb" Depends | grep -q 'libc6'; then
        echo "$package: no dependencies found by dpkg-shlibdeps" >&2
        exit 1
    fi
    # National encoding: the localisation files are Latin-1 by their format.
    lintian --fail-on error --suppress-tags national-encoding "$deb" >"$scratch/lintian.txt" 2>&1 ||
        { cat "$scratch/lintian.txt" >&2; exit 1; }
    dpkg-deb -x "$deb" "$scratch/root"
done
root=$scratch/root

"$root/usr/bin/vitrelle-host" about >"$scratch/about.txt"
grep -q Vitrelle "$scratch/about.txt"

test -f "$root$gegl_dir/vitrelle-mirror.so"
if [ -n "$gegl" ]; then
    # Sanitizer runtimes for a module built with them (GEGL_PRELOAD, set by the test).
    env ${GEGL_PRELOAD:+LD_PRELOAD="$GEGL_PRELOAD" ASAN_OPTIONS=detect_leaks=0} \
        GEGL_PATH="$root$gegl_dir" "$gegl" --exists vitrelle:mirror
fi

pc=$(dirname "$(find "$root" -name vitrelle-mirror.pc)")
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 $flags "$consumer" -o "$scratch/consumer" $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs vitrelle-mirror)
LD_LIBRARY_PATH=$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir vitrelle-mirror) "$scratch/consumer" >/dev/null
rm -rf "$scratch"
