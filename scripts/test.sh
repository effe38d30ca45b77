#!/usr/bin/env bash
# Builds and runs the whole test suite. Usage: scripts/test.sh [preset]
# (presets: default, asan, tsan). Installs what it needs when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j"$(nproc)"
