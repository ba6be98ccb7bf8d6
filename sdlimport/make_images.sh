#!/usr/bin/env bash
# Renders the README's pictures of imported models (docs/images/import_*.png)
# from assimp-testmodels: the OBJ spider with its textures and the glTF
# two-cylinder engine with its 115 placed parts.
#   sdlimport/make_images.sh        (after building: build/bin/sdlimport, render)
set -euo pipefail
cd "$(dirname "$0")/.."
models=/usr/share/assimp/models
[[ -d $models ]] || { echo "make_images: install assimp-testmodels" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
./build/bin/sdlimport "$models/OBJ/spider.obj" "$work/spider.sdl" >/dev/null
./build/bin/sdlimport "$models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb" \
  "$work/engine.sdl" >/dev/null 2>&1
for name in spider engine; do
  ./build/bin/render --width 400 --height 300 --subsampling 2 \
    "$work/$name.sdl" "docs/images/import_$name.png" >/dev/null 2>&1
done
