#!/usr/bin/env bash
# Builds the plug-in and the reference host, then mirrors the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset default >/dev/null
cmake --build --preset default
mkdir -p out
build/bin/vitrelle-host apply samples/test-chart.png out/test-chart-mirrored.png \
    --pivot 320,230 --angle 12 --fade 0.85
echo "Mirrored sample written to $(pwd)/out/test-chart-mirrored.png"
