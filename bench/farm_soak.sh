#!/usr/bin/env bash
# Soak test of the render farm: an orbiting sequence rendered once quietly and
# once while a worker is killed (SIGKILL and SIGTERM in turn) and restarted at
# random moments, then compared file by file. Prints the frames written, the
# frames identical to the quiet run, the kills, and the resident memory of the
# server and of the worker that stays up, at the start and the end of the
# churned run (they must stay flat).
#
#   bench/farm_soak.sh [scene]        default: examples/basic.sdl
#
# Environment: BIN (programs, default build/bin), WORK (scratch, default
# build/bench/soak), FRAMES (120), WIDTH, HEIGHT (160, 120), SUBSAMPLING (2),
# PAUSE (seconds between kills, at random up to twice this; default 0.5),
# ZOL_PORT (default 20402). Exits 1 when any frame differs or is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$root/build/bin}
WORK=${WORK:-$root/build/bench/soak}
FRAMES=${FRAMES:-120}
WIDTH=${WIDTH:-160}
HEIGHT=${HEIGHT:-120}
SUBSAMPLING=${SUBSAMPLING:-2}
PAUSE=${PAUSE:-0.5}
export ZOL_PORT=${ZOL_PORT:-20402}
export ZOL_THREADS=1
scene=$(cd "$(dirname "${1:-$root/examples/basic.sdl}")" && pwd)/$(basename "${1:-basic.sdl}")
[[ -f $scene ]] || { echo "soak: no scene $scene" >&2; exit 1; }
for p in server worker render; do
  [[ -x $BIN/$p ]] || { echo "soak: no $BIN/$p (build first)" >&2; exit 1; }
done
rm -rf "$WORK"
mkdir -p "$WORK/quiet" "$WORK/churn"

# Everything started here is stopped on the way out, by process id
pids=()
churned=""
cleanup() {
  for pid in "${pids[@]}" $churned; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo "?"; }

wait_for() {
  local file=$1 text=$2
  for ((i = 0; i < 1000; i++)); do
    grep -q -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.01
  done
  echo "soak: timed out waiting for \"$text\" in $file" >&2
  exit 1
}

"$BIN/server" >"$WORK/server.out" 2>"$WORK/server.err" &
server=$!
pids+=("$server")
wait_for "$WORK/server.out" "Starting the ray trace server daemon"
"$BIN/worker" 127.0.0.1 >"$WORK/steady.out" 2>"$WORK/steady.err" &
steady=$!
pids+=("$steady")

start_churned() {
  "$BIN/worker" 127.0.0.1 >>"$WORK/churned.out" 2>>"$WORK/churned.err" &
  churned=$!
}
start_churned
sleep 0.3

sequence() {
  "$BIN/render" --server 127.0.0.1 --frames "$FRAMES" --width "$WIDTH" --height "$HEIGHT" \
    --subsampling "$SUBSAMPLING" --timeout 60 "$scene" "$1/f_%05d.png" \
    >"$1.out" 2>"$1.err"
}

echo "soak: quiet run of $FRAMES frames at ${WIDTH}x$HEIGHT"
sequence "$WORK/quiet"

server_rss0=$(rss_kb "$server")
steady_rss0=$(rss_kb "$steady")
echo "soak: churned run"
sequence "$WORK/churn" &
master=$!
kills=0
signals=(KILL TERM)
while kill -0 "$master" 2>/dev/null; do
  sleep "$(awk -v p="$PAUSE" -v r="$RANDOM" 'BEGIN {print p * 2 * r / 32767}')"
  kill -0 "$master" 2>/dev/null || break
  kill -"${signals[kills % 2]}" "$churned" 2>/dev/null || true
  wait "$churned" 2>/dev/null || true
  kills=$((kills + 1))
  start_churned
done
status=0
wait "$master" || status=$?
server_rss1=$(rss_kb "$server")
steady_rss1=$(rss_kb "$steady")

written=$(find "$WORK/churn" -name 'f_*.png' | wc -l)
same=0
for f in "$WORK"/quiet/f_*.png; do
  g=$WORK/churn/$(basename "$f")
  [[ -f $g ]] && cmp -s "$f" "$g" && same=$((same + 1))
done
echo "frames written:        $written of $FRAMES (render exit status $status)"
echo "identical to quiet:    $same of $FRAMES"
echo "workers killed:        $kills"
echo "server RSS (kB):       $server_rss0 -> $server_rss1"
echo "steady worker RSS (kB): $steady_rss0 -> $steady_rss1"
echo "chunks copied (both runs): $(awk '/ done in / {s += $(NF - 6)} END {print s + 0}' "$WORK/server.out")"
[[ $same -eq $FRAMES && $status -eq 0 ]]
