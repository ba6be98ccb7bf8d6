#!/usr/bin/env bash
# Ray casting alone (no shading), one thread, set up like the Embree yardstick
# of the benchmark folder: primary rays of the scene's camera and one shadow
# ray per hit to the first point light. Prints cast_bench's line per scene.
#
#   bench/cast.sh [scene ...]     default: mesh knot10k knot100k knot1m
#
# Environment: BIN (programs, default build/bin), SHARED (the benchmark folder,
# default ../shared/bench beside the checkout), WORK (scratch, default
# build/bench), REPS (passes, median counts; default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$root/build/bin}
SHARED=${SHARED:-$root/../shared/bench}
WORK=${WORK:-$root/build/bench}
REPS=${REPS:-5}
scenes=("$@")
((${#scenes[@]})) || scenes=(mesh knot10k knot100k knot1m)

[[ -x $BIN/cast_bench ]] || { echo "cast: no $BIN/cast_bench (build first)" >&2; exit 1; }
[[ -d $SHARED ]] || { echo "cast: no benchmark folder $SHARED" >&2; exit 1; }
source "$root/bench/scenes.sh"

for name in "${scenes[@]}"; do
  file=$(scene_file "$name") || { echo "cast: no scene $name" >&2; continue; }
  "$BIN/cast_bench" --repeat "$REPS" "$file"
done
