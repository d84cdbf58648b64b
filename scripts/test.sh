#!/usr/bin/env bash
# The whole test suite: native, under the sanitizers, bounded fuzzing, and the Windows library under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
# playwright-core drives Debian's Chromium in the workbench's browser tests.
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)

jobs=$(nproc)
for preset in default asan; do
    echo "== $preset"
    cmake --preset "$preset" -DVITRELLE_WERROR=ON >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

# The row pass on many threads under ThreadSanitizer; the sanitizer's own canary shows it reports races.
echo "== tsan"
cmake --preset tsan -DVITRELLE_WERROR=ON >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

# Bounded libFuzzer runs of every fuzz target, side by side (VITRELLE_FUZZ_SECONDS each, 60 unless set).
echo "== fuzz"
cmake --preset fuzz -DVITRELLE_WERROR=ON -DVITRELLE_FUZZ_SECONDS="${VITRELLE_FUZZ_SECONDS:-60}" >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j 8

echo "== windows"
cmake --preset windows -DVITRELLE_WERROR=ON >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows
