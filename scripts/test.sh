#!/usr/bin/env bash
# Builds and runs the whole test suite. Usage: scripts/test.sh [preset [ctest args]]
# (presets: default, asan, tsan; e.g. "tsan -L threads" runs the threading
# tests only). Installs what it needs when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
shift || true
scripts/deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j"$(nproc)" "$@"
