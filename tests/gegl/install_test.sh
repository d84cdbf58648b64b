#!/usr/bin/env bash
# cmake --install puts vitrelle:mirror where GEGL looks for the user's plug-ins.
# usage: install_test.sh BUILD_DIR INSTALL_DIR GEGL_PROGRAM SCRATCH
set -euo pipefail
build=$1 install_dir=$2 gegl=$3 scratch=$4
rm -rf "$scratch"
DESTDIR="$scratch" cmake --install "$build" --component gegl >/dev/null
test -f "$scratch$install_dir/vitrelle-mirror.so"
# GEGL's user folder is $XDG_DATA_HOME/gegl-0.4/plug-ins; GEGL_PATH would hide it.
unset GEGL_PATH
XDG_DATA_HOME="$scratch${install_dir%/gegl-0.4/plug-ins}" "$gegl" --list-all 2>/dev/null | grep -qx 'vitrelle:mirror'
rm -rf "$scratch"
