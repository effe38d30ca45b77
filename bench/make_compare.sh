#!/usr/bin/env bash
# The maker benchmark: five generated clips (film, screencast, cartoon, sticker
# with see-through pixels, a 64-colour terminal) made into GIFs by gifmake and
# by the free makers we measure ourselves against, each scored on the frames a
# viewer shows (coalesced by ImageMagick) against the source frames.
#
#   bench/make_compare.sh [GIFMAKE_OPTIONS...]
#
# Peers, run here only and never linked or shipped: ImageMagick -layers
# Optimize then gifsicle -O3; ffmpeg palettegen (stats_mode=diff) + paletteuse;
# gifski --quality 90 (the Linux binary of its npm package). Scores: size,
# seconds, mean PSNR over all frames, and butteraugli_main (max-norm) and
# ssimulacra_main (lower is better for both) averaged over every 3rd frame.
# Frames are 10 per second; see-through pixels are scored over mid grey.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=build/bench/make_compare
bin=build/bench/bench

scripts/deps.sh
need=()
command -v ffmpeg >/dev/null || need+=(ffmpeg)
command -v butteraugli_main >/dev/null || need+=(libjxl-devtools)
command -v npm >/dev/null || need+=(npm)
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target gifmake make_clips clip_metrics >/dev/null
gifmake=$root/build/bench/tools/gifmake

mkdir -p "$work/peers"
gifski=$root/$work/peers/package/bin/debian/gifski
if [ ! -x "$gifski" ]; then
  (cd "$work/peers" && npm pack gifski --silent >/dev/null && tar xzf gifski-*.tgz)
fi

rm -rf "$work/clips" "$work/out"
"$bin/make_clips" "$work/clips"
mkdir -p "$work/out"

# run_maker NAME CLIP OUT [OPTIONS]: runs one maker on one clip, printing its seconds.
run_maker() {
  local maker=$1 clip=$2 out=$3 frames=("$work/clips/$2"/f*.png)
  local start end
  start=$(date +%s.%N)
  case $maker in
  gifmake) "$gifmake" -o "$out" --delay 100 "${@:4}" "${frames[@]}" ;;
  imagemagick+gifsicle)
    convert -delay 10 -loop 0 "${frames[@]}" -layers Optimize "$out.im.gif"
    gifsicle -O3 "$out.im.gif" -o "$out"
    rm -f "$out.im.gif"
    ;;
  ffmpeg)
    ffmpeg -v error -y -framerate 10 -i "$work/clips/$clip/f%03d.png" \
      -lavfi "split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse" "$out"
    ;;
  gifski) "$gifski" --quiet --quality 90 --fps 10 -o "$out" "${frames[@]}" ;;
  esac
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# score CLIP OUT: "psnr exact frames butteraugli ssimulacra"
score() {
  local clip=$1 out=$2 made=$2.frames samples=$2.samples
  rm -rf "$made" "$samples"
  mkdir -p "$made"
  convert "$out" -coalesce "$made/c%03d.png"
  local metrics
  metrics=$("$bin/clip_metrics" "$work/clips/$clip" "$made" "$samples" 3)
  local scores=""
  for s in "$samples"/s*.png; do
    local d=$samples/d${s##*/s}
    scores+="$(butteraugli_main "$s" "$d" | head -1) $(ssimulacra_main "$s" "$d")"$'\n'
  done
  rm -rf "$made" "$samples"
  printf '%s %s' "$metrics" "$(awk 'NF == 2 { b += $1; s += $2; n++ }
    END { printf "%.2f %.4f", b / n, s / n }' <<<"$scores")"
}
printf '| clip | maker | bytes | seconds | PSNR dB | exact frames | butteraugli | ssimulacra |\n'
printf '|---|---|---:|---:|---:|---:|---:|---:|\n'
for clip in film screencast cartoon sticker terminal; do
  for maker in gifmake imagemagick+gifsicle ffmpeg gifski; do
    out=$work/out/$clip.$maker.gif
    seconds=$(run_maker "$maker" "$clip" "$out" "$@")
    read -r psnr exact frames butter ssim <<<"$(score "$clip" "$out")"
    printf '| %s | %s | %d | %.2f | %s | %s/%s | %s | %s |\n' "$clip" "$maker" \
      "$(stat -c %s "$out")" "$seconds" "$psnr" "$exact" "$frames" "$butter" "$ssim"
  done
done
