#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds
# (default 60), seeded with its seeds and its kept corpus; what a run finds
# stays under build/fuzz/corpus. "merge" folds those finds into the kept
# corpus (fuzz/corpus/<target>), keeping only inputs that add coverage.
# Usage: scripts/fuzz.sh [seconds] [target]  |  scripts/fuzz.sh merge [target]
set -euo pipefail
cd "$(dirname "$0")/.."
mode="run"
if [ "${1:-}" = "merge" ]; then
  mode="merge"
  shift
fi
seconds="${1:-60}"
only="${2:-}"
[ "$mode" = "run" ] || only="${1:-}"
# Larger inputs only repeat the paths that small ones reach, at a fraction of
# the speed; the kept corpus holds small files only.
max_len=4096
scripts/deps.sh
cmake --preset fuzz >/dev/null
targets=()
for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build --preset fuzz --target "${targets[@]}"
for exe in build/fuzz/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  target="${name#fuzz_}"
  [ -z "$only" ] || [ "$name" = "$only" ] || [ "$target" = "$only" ] || continue
  work="build/fuzz/corpus/$name"
  kept="fuzz/corpus/$target"
  mkdir -p "$work" "$kept"
  if [ "$mode" = "merge" ]; then
    echo "== merging $work into $kept"
    "$exe" -merge=1 -max_len="$max_len" -rss_limit_mb=2048 "$kept" "$work" 2>&1 | tail -n 2
    continue
  fi
  # The shared corpus's malformed GIFs seed the loader too, read in place.
  extra=()
  shared="../shared/corpus/fuzz-seeds"
  case "$target" in gif_load | gif_core | gif_stream) [ ! -d "$shared" ] || extra+=("$shared") ;; esac
  echo "== $name for ${seconds}s"
  "$exe" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" "$kept" "fuzz/seeds/$target" "${extra[@]}" 2>&1 | tail -n 12
done
