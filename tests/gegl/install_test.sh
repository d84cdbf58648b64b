#!/usr/bin/env bash
# cmake --install puts what it installs (vitrelle:mirror) under the prefix
# only, DESTDIR before it, and writes nothing into the home folder; the user's
# folder is filled only when asked for, by the install-gegl-user target's script.
# usage: install_test.sh CMAKE BUILD_DIR INSTALL_DIR MODULE USER_SCRIPT GEGL_PROGRAM SCRATCH
set -euo pipefail
cmake=$1 build=$2 install_dir=$3 module=$4 user_script=$5 gegl=$6 scratch=$7
rm -rf "$scratch"
mkdir -p "$scratch/home"
export HOME="$scratch/home"
unset XDG_DATA_HOME DESTDIR GEGL_PATH

# Every file the install wrote, from its manifest, lies under ROOT.
only_under() {
    local root=$1 path
    while IFS= read -r path; do
        case "$path" in
        "$root"/*) ;;
        *) echo "installed outside $root: $path" >&2; exit 1 ;;
        esac
    done <"$build/install_manifest.txt"
}

"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
test -f "$scratch/prefix/$install_dir/vitrelle-mirror.so"
only_under "$scratch/prefix"
DESTDIR="$scratch/stage" "$cmake" --install "$build" --prefix /opt/vitrelle >/dev/null
test -f "$scratch/stage/opt/vitrelle/$install_dir/vitrelle-mirror.so"
# The manifest names the files without DESTDIR; each of them is under the stage.
only_under /opt/vitrelle
while IFS= read -r path; do
    test -e "$scratch/stage$path" || { echo "not staged: $path" >&2; exit 1; }
done <"$build/install_manifest.txt"
if [ -n "$(ls -A "$HOME")" ]; then
    echo "cmake --install wrote into the home folder:" >&2
    find "$HOME" >&2
    exit 1
fi
GEGL_PATH="$scratch/prefix/$install_dir" "$gegl" --list-all 2>/dev/null | grep -qx 'vitrelle:mirror'

# The user's folder, $XDG_DATA_HOME's or else the home folder's; GEGL looks
# there unless GEGL_PATH replaces its folders.
"$cmake" -DMODULE="$module" -P "$user_script" >/dev/null
test -f "$HOME/.local/share/gegl-0.4/plug-ins/vitrelle-mirror.so"
XDG_DATA_HOME="$scratch/data" "$cmake" -DMODULE="$module" -P "$user_script" >/dev/null
test -f "$scratch/data/gegl-0.4/plug-ins/vitrelle-mirror.so"
"$gegl" --list-all 2>/dev/null | grep -qx 'vitrelle:mirror'
rm -rf "$scratch"
