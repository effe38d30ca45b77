#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs the bench set: every frame of the
# outside bench files, the built-in animation, a small interlaced still and a
# small-frame animation decoded by ours (bitmaps and RGBA canvas), giflib,
# stb_image and Wuffs; the 1 Mpx photo encoded by ours and giflib; the outside
# files fed to the stream decoder in pieces; then the
# playback probe on a virtual X server of its own.
# Usage: bench/run_bench_set.sh [PROBE_SECONDS (30)] [decode_compare options]
set -euo pipefail
cd "$(dirname "$0")/.."
probe_seconds="${1:-30}"
shift || true
scripts/deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench
bin=build/bench/bench
corpus=../shared/corpus/bench
"$bin/decode_compare" "$@" --encode "$corpus/harvesters.gif" "$corpus"/*.gif \
  resources/animation.gif "$bin/interlaced.gif" "$bin/small_frames.gif"
echo
echo "the stream decoder fed in pieces against reading whole:"
"$bin/stream_pieces" "$corpus"/*.gif
echo
echo "playback of the built-in animation, ${probe_seconds} s:"
"$bin/playback_probe" "$probe_seconds"
