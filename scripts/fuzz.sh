#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds
# (default 60), seeded with its corpus. Usage: scripts/fuzz.sh [seconds] [target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
only="${2:-}"
scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for exe in build/fuzz/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  [ -z "$only" ] || [ "$name" = "$only" ] || continue
  work="build/fuzz/corpus/$name"
  mkdir -p "$work"
  echo "== $name for ${seconds}s"
  "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" "fuzz/seeds/${name#fuzz_}" 2>&1 | tail -n 12
done
