#!/usr/bin/env bash
# Times one frame on the render farm over loopback, with one worker and with
# two (ZOL_THREADS=1 each), against `render` of the same frame with one and
# two threads, and checks that all the images are the same floats. Prints the
# seconds (of tracing for render, from request to last pixel for the farm),
# the farm's speed-up with two workers, and its overhead with one worker over
# the local trace (chunks, messages, relaying).
#
#   bench/farm.sh [scene]        default: spheres
#
# Environment: BIN (programs, default build/bin), SHARED (the benchmark folder,
# default ../shared/bench beside the checkout), WORK (scratch, default
# build/bench), WIDTH, HEIGHT (640, 480), REPS (runs per cell, the best one
# counts; default 3), ZOL_PORT (default 20302), ZOL_CHUNKS (the server's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$root/build/bin}
SHARED=${SHARED:-$root/../shared/bench}
WORK=${WORK:-$root/build/bench}
WIDTH=${WIDTH:-640}
HEIGHT=${HEIGHT:-480}
REPS=${REPS:-3}
export ZOL_PORT=${ZOL_PORT:-20302}
name=${1:-spheres}
scene=$SHARED/scenes/$name.xml
[[ -f $scene ]] || { echo "bench: no scene $scene" >&2; exit 1; }
for p in server worker render farm_master; do
  [[ -x $BIN/$p ]] || { echo "bench: no $BIN/$p (build first)" >&2; exit 1; }
done
mkdir -p "$WORK/farm"
log=$WORK/farm

# Everything started here is stopped on the way out, by process id
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Waits (at most 10 s) until the file holds the text n times
wait_for() {
  local file=$1 text=$2 n=$3
  for ((i = 0; i < 1000; i++)); do
    (( $(grep -c -- "$text" "$file" 2>/dev/null || true) >= n )) && return 0
    sleep 0.01
  done
  echo "bench: timed out waiting for \"$text\" in $file" >&2
  exit 1
}

best() { sort -g | head -1; }

"$BIN/server" >"$log/server.out" 2>"$log/server.err" &
pids+=($!)
wait_for "$log/server.out" "Starting the ray trace server daemon" 1

# One frame on the farm with k workers: the best of REPS runs, in seconds
farm_frame() {
  local k=$1 worker_pids=() times=()
  local registered
  registered=$(grep -c -- "--> HI" "$log/server.out" || true)
  for ((w = 0; w < k; w++)); do
    ZOL_THREADS=1 "$BIN/worker" 127.0.0.1 >"$log/worker$k.$w.out" 2>&1 &
    worker_pids+=($!)
    pids+=($!)
  done
  wait_for "$log/server.out" "--> HI" $((registered + k))
  for ((rep = 0; rep < REPS; rep++)); do
    "$BIN/farm_master" --width "$WIDTH" --height "$HEIGHT" "$scene" "$log/farm$k.pfm" \
      >/dev/null 2>"$log/master.err" || { cat "$log/master.err" >&2; exit 1; }
    times+=("$(sed -n 's/.*, \([0-9.]*\) s$/\1/p' "$log/master.err")")
  done
  for pid in "${worker_pids[@]}"; do kill "$pid"; wait "$pid" 2>/dev/null || true; done
  printf '%s\n' "${times[@]}" | best
}

farm1=$(farm_frame 1)
farm2=$(farm_frame 2)

# The local trace with n threads: the best of REPS runs, in seconds
local_frame() {
  local n=$1 times=() summary
  for ((rep = 0; rep < REPS; rep++)); do
    summary=$("$BIN/render" --threads "$n" --width "$WIDTH" --height "$HEIGHT" "$scene" \
                "$log/render$n.pfm" 2>&1 >/dev/null)
    times+=("$(sed -n 's/.*, \([0-9.]*\) s, [0-9.]* M rays\/s$/\1/p' <<<"$summary" | tail -1)")
  done
  printf '%s\n' "${times[@]}" | best
}
local1=$(local_frame 1)
local2=$(local_frame 2)

same=yes
for f in farm1 farm2 render2; do cmp -s "$log/$f.pfm" "$log/render1.pfm" || same=NO; done

# The two-thread render shows what the machine's cores allow right now: on a
# machine shared with other work the farm cannot beat it
printf '%-8s %9s %9s %9s %9s %9s %9s %s\n' scene "render 1t" "render 2t" "1 worker" "2 workers" \
  speed-up overhead same
awk -v n="$name" -v r="$local1" -v r2="$local2" -v a="$farm1" -v b="$farm2" -v s="$same" 'BEGIN {
  printf "%-8s %9.3f %9.3f %9.3f %9.3f %8.2fx %8.1f%% %s\n", n, r, r2, a, b, a / b,
         100 * (a - r) / a, s }'
