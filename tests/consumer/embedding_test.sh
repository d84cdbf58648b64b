#!/usr/bin/env bash
# The engine built inside another project: its folder of the source tree
# taken in by add_subdirectory (embedding/), the C program linked with both
# of its libraries and run, and the project's install holding the engine's
# header and libraries under its own prefix.
# usage: embedding_test.sh CMAKE MIRROR_FOLDER SOURCE_DIR SCRATCH CC CXX FLAGS
set -euo pipefail
cmake=$1 mirror=$2 source=$3 scratch=$4 cc=$5 cxx=$6 flags=$7
rm -rf "$scratch"
mkdir -p "$scratch/src"
cp "$source/embedding/CMakeLists.txt" "$source/project/consumer.c" "$scratch/src/"
"$cmake" -S "$scratch/src" -B "$scratch/build" -G Ninja -DVITRELLE_MIRROR_FOLDER="$mirror" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >"$scratch/configure.log" ||
    { cat "$scratch/configure.log" >&2; exit 1; }
"$cmake" --build "$scratch/build" --parallel 4 >"$scratch/build.log" || { tail -40 "$scratch/build.log" >&2; exit 1; }
"$scratch/build/consumer_mirror"
"$scratch/build/consumer_mirror_static"
"$cmake" --install "$scratch/build" --prefix "$scratch/prefix" >/dev/null
test -f "$scratch/prefix/include/vitrelle/mirror.h"
test -n "$(find "$scratch/prefix" -name libvitrelle-mirror.so.1)"
test -n "$(find "$scratch/prefix" -name libvitrelle-mirror.a)"
rm -rf "$scratch"
