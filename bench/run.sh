#!/usr/bin/env bash
# Times `render` on the benchmark scenes with each thread count and prints, per
# scene and thread count, the trace seconds, million rays per second (primary,
# secondary and shadow rays), the whole run's seconds and the speed-up over one
# thread; it also checks that every thread count gives the same image.
#
#   bench/run.sh [scene ...]     default: spheres glass knot10k knot100k knot1m
#
# Environment: BIN (programs, default build/bin), SHARED (the benchmark folder,
# default ../shared/bench beside the checkout), WORK (scratch, default
# build/bench), WIDTH, HEIGHT, SUBSAMPLING (640, 480, 1), THREADS ("1 2"),
# REPS (runs per cell, the best one counts; default 3).
# The large scenes are not in the shared folder: a copy of it under WORK makes
# them once with its prepare.sh (about 20 s).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$root/build/bin}
SHARED=${SHARED:-$root/../shared/bench}
WORK=${WORK:-$root/build/bench}
WIDTH=${WIDTH:-640}
HEIGHT=${HEIGHT:-480}
SUBSAMPLING=${SUBSAMPLING:-1}
THREADS=${THREADS:-"1 2"}
REPS=${REPS:-3}
scenes=("$@")
((${#scenes[@]})) || scenes=(spheres glass knot10k knot100k knot1m)

render=$BIN/render
[[ -x $render ]] || { echo "bench: no $render (build first)" >&2; exit 1; }
[[ -d $SHARED ]] || { echo "bench: no benchmark folder $SHARED" >&2; exit 1; }
mkdir -p "$WORK/out"

source "$root/bench/scenes.sh"

now() { date +%s%N; }

printf '%-10s %7s %9s %9s %9s %8s %s\n' scene threads "trace s" "Mrays/s" "run s" speed-up image
for name in "${scenes[@]}"; do
  file=$(scene_file "$name") || { echo "bench: no scene $name" >&2; continue; }
  base_trace=""
  first_image=""
  for th in $THREADS; do
    best_trace="" best_rate="" best_run=""
    out=$WORK/out/$name.t$th.pfm
    for ((rep = 0; rep < REPS; rep++)); do
      start=$(now)
      if ! summary=$("$render" --width "$WIDTH" --height "$HEIGHT" --subsampling "$SUBSAMPLING" \
                       --threads "$th" "$file" "$out" 2>&1 >/dev/null); then
        echo "bench: render failed on $name with $th threads: $summary" >&2
        continue 2
      fi
      run=$(( ($(now) - start) / 1000000 ))
      # "OUT: W x H, ..., T s, R M rays/s"
      trace=$(sed -n 's/.*, \([0-9.]*\) s, \([0-9.]*\) M rays\/s$/\1/p' <<<"$summary" | tail -1)
      rate=$(sed -n 's/.*, \([0-9.]*\) s, \([0-9.]*\) M rays\/s$/\2/p' <<<"$summary" | tail -1)
      if [[ -z $best_trace ]] || awk -v a="$trace" -v b="$best_trace" 'BEGIN{exit !(a < b)}'; then
        best_trace=$trace best_rate=$rate best_run=$run
      fi
    done
    [[ -n $base_trace ]] || base_trace=$best_trace
    speedup=$(awk -v a="$base_trace" -v b="$best_trace" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}')
    same="-"
    if [[ -z $first_image ]]; then first_image=$out
    elif cmp -s "$first_image" "$out"; then same="identical"
    else same="DIFFERS"; fi
    printf '%-10s %7s %9s %9s %9.2f %8s %s\n' "$name" "$th" "$best_trace" "$best_rate" \
      "$(awk -v ms="$best_run" 'BEGIN{print ms / 1000}')" "$speedup" "$same"
  done
done
