#!/usr/bin/env bash
# Renders the pictures of the README (docs/images/) from the example scenes.
#   docs/make_images.sh        (after building: build/bin/render)
set -euo pipefail
cd "$(dirname "$0")/.."
for scene in basic lights glass mesh environment shapes; do
  ./build/bin/render --width 400 --height 300 --subsampling 2 \
    "examples/$scene.sdl" "docs/images/$scene.png" >/dev/null
done
