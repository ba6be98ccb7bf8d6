#!/usr/bin/env bash
# The main job: installs what is needed, builds, and processes the bundled
# example scene without needing a display.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
./build/bin/sdlprint examples/basic.sdl
