#!/usr/bin/env bash
# Builds the plug-in and the reference host, then runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset default >/dev/null
cmake --build --preset default
echo
build/bin/vitrelle-host about
