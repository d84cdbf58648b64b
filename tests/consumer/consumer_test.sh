#!/usr/bin/env bash
# The engine as its users get it: installed (components mirror and
# mirror-dev) under a prefix, nothing outside it, then a C and a C++ program
# built outside the source tree, once through find_package(VitrelleMirror)
# and once through pkg-config, and run.
# usage: consumer_test.sh CMAKE BUILD_DIR SOURCE_DIR SCRATCH CC CXX FLAGS
set -euo pipefail
cmake=$1 build=$2 source=$3 scratch=$4 cc=$5 cxx=$6 flags=$7
rm -rf "$scratch"
mkdir -p "$scratch/src"
prefix=$scratch/prefix
for component in mirror mirror-dev; do
    "$cmake" --install "$build" --prefix "$prefix" --component "$component" >/dev/null
    while IFS= read -r path; do
        case "$path" in
        "$prefix"/*) ;;
        *) echo "installed outside $prefix: $path" >&2; exit 1 ;;
        esac
    done <"$build/install_manifest_$component.txt"
done
test -f "$prefix/include/vitrelle/mirror.h"
# The public header stands alone: no plug-in records in it.
if grep -q 'host_api\|FilterRecord\|PI_' "$prefix/include/vitrelle/mirror.h"; then
    echo "the public header names the plug-in's interface" >&2
    exit 1
fi
# Neither library shows a name but the interface's (and weak ones, of inline
# functions and templates, which every object that uses them holds).
for library in "$prefix"/lib*/libvitrelle-mirror.a "$prefix"/lib*/*/libvitrelle-mirror.a \
    "$prefix"/lib*/libvitrelle-mirror.so "$prefix"/lib*/*/libvitrelle-mirror.so; do
    [ -e "$library" ] || continue
    others=$(nm -g --defined-only "$library" 2>/dev/null | awk 'NF == 3 && $2 !~ /^[WwVvu]$/ && $3 !~ /^VitrelleMirror/ && $3 != "VITRELLE_MIRROR_1"')
    if [ -n "$others" ]; then
        echo "$library shows names of its own:" >&2
        echo "$others" | head >&2
        exit 1
    fi
done
cp "$source"/project/* "$scratch/src/"

"$cmake" -S "$scratch/src" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
"$cmake" --build "$scratch/cmake" >/dev/null
"$scratch/cmake/consumer_c"
"$scratch/cmake/consumer_cpp"

pc=$(dirname "$(find "$prefix" -name vitrelle-mirror.pc)")
export PKG_CONFIG_PATH=$pc
libdir=$(pkg-config --variable=libdir vitrelle-mirror)
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Werror -pedantic $flags "$scratch/src/consumer.c" -o "$scratch/pc_c" \
    $(pkg-config --cflags --libs vitrelle-mirror)
LD_LIBRARY_PATH=$libdir "$scratch/pc_c"
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++11 -Wall -Wextra -Werror -pedantic $flags "$scratch/src/consumer.cpp" -o "$scratch/pc_cpp" \
    $(pkg-config --cflags vitrelle-mirror) "$libdir/libvitrelle-mirror.a" -lm -pthread
"$scratch/pc_cpp"
rm -rf "$scratch"
