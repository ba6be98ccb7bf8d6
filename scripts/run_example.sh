#!/usr/bin/env bash
# The main job: installs what is needed, builds, and ray traces an example
# scene into a PNG picture, without needing a display.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 2
mkdir -p out
./build/bin/render examples/glass.sdl out/glass.png >/dev/null
echo "Rendered examples/glass.sdl into $(pwd)/out/glass.png"
