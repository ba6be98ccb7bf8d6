#!/usr/bin/env bash
# Times sdlimport on big models and prints, per model, the triangle count, the
# best wall-clock seconds of REPS conversions, the peak memory (maximum
# resident set, from /usr/bin/time when installed), the scene file's size and
# the seconds `render` then takes for the scene at 640 x 480.
#
#   sdlimport/bench.sh
#
# Models: the 1M-triangle torus knot of the shared benchmark folder (its PLY,
# made here by its gen_mesh.py, about 10 s the first time) and, when
# assimp-testmodels is installed, the Blender axe of the benchmark scenes.
# Environment: BIN (default build/bin), SHARED (default ../shared/bench beside
# the checkout), WORK (scratch, default build/bench), REPS (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$root/build/bin}
SHARED=${SHARED:-$root/../shared/bench}
WORK=${WORK:-$root/build/bench}/sdlimport
REPS=${REPS:-3}
[[ -x $BIN/sdlimport ]] || { echo "bench: no $BIN/sdlimport (build first)" >&2; exit 1; }
mkdir -p "$WORK"

knot=$WORK/knot1m.ply
if [[ ! -f $knot ]]; then
  echo "bench: making $knot with $SHARED/gen_mesh.py" >&2
  python3 "$SHARED/gen_mesh.py" --triangles 1000000 -o "$knot" >/dev/null
fi
models=("$knot")
axe=/usr/share/assimp/models/BLEND/yxa_1.blend
[[ -f $axe ]] && models+=("$axe")

printf '%-14s %10s %9s %9s %9s %9s\n' model triangles "import s" "peak MB" "scene MB" "render s"
for model in "${models[@]}"; do
  scene=$WORK/$(basename "${model%.*}").sdl
  best="" peak=""
  for ((r = 0; r < REPS; r++)); do
    start=$(date +%s%N)
    if [[ -x /usr/bin/time ]]; then
      /usr/bin/time -f '%M' -o "$WORK/time.txt" "$BIN/sdlimport" "$model" "$scene" >"$WORK/out.txt" 2>/dev/null
      kb=$(tail -1 "$WORK/time.txt")
      peak=$((kb / 1024))
    else
      "$BIN/sdlimport" "$model" "$scene" >"$WORK/out.txt" 2>/dev/null
      peak="-"
    fi
    s=$((($(date +%s%N) - start) / 1000000))
    [[ -z $best || $s -lt $best ]] && best=$s
  done
  tris=$(sed -n 's/.* \([0-9]*\) triangles.*/\1/p' "$WORK/out.txt")
  start=$(date +%s%N)
  "$BIN/render" "$scene" "$WORK/render.png" >/dev/null 2>&1
  rs=$((($(date +%s%N) - start) / 1000000))
  printf '%-14s %10s %9s %9s %9s %9s\n' "$(basename "$model")" "$tris" \
    "$(printf '%d.%03d' $((best / 1000)) $((best % 1000)))" "$peak" \
    "$(($(stat -c %s "$scene") / 1000000))" \
    "$(printf '%d.%03d' $((rs / 1000)) $((rs % 1000)))"
done
