#!/usr/bin/env bash
# The whole test suite: native, under the sanitizers, and the Windows library under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

jobs=$(nproc)
for preset in default asan; do
    echo "== $preset"
    cmake --preset "$preset" -DVITRELLE_WERROR=ON >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

echo "== windows"
cmake --preset windows -DVITRELLE_WERROR=ON >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows
