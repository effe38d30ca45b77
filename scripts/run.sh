#!/usr/bin/env bash
# Builds and starts the player. Without a display it says so, runs the player on
# a virtual X server, saves a screenshot of its window after a few seconds to a
# path it prints, and plays on until interrupted. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target rxgif_player
player=build/default/app/rxgif_player

if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  exec "$player"
fi

echo "No X display is available: running the player on a virtual X server."
number=99
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$number"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done

"$player" &
player_pid=$!
trap 'kill "$player_pid" 2>/dev/null; wait "$player_pid" 2>/dev/null; kill "$xvfb" 2>/dev/null' EXIT INT TERM
sleep 4
shot="${TMPDIR:-/tmp}/rxgif-player-$(date +%Y%m%d-%H%M%S).png"
window=$(xdotool search --name '^Form1$' 2>/dev/null | head -n 1 || true)
if [ -n "$window" ] && import -window "$window" "$shot" 2>/dev/null; then
  echo "Screenshot of the player's window: $shot"
else
  import -window root "$shot" && echo "Screenshot of the virtual screen: $shot"
fi
echo "The player goes on playing on $DISPLAY; press Ctrl+C to stop it."
wait "$player_pid"
