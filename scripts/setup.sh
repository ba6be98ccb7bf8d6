#!/usr/bin/env bash
# Installs every Debian package Zolvane needs to build, test and benchmark,
# skipping those already present. Safe to run repeatedly.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config clang libclang-rt-14-dev python3
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libxerces-c-dev libace-dev libjpeg-dev libpng-dev libboost-dev
  libopenexr-dev
  freeglut3-dev libglu1-mesa-dev libgl-dev
  # viewer tests: X server with Mesa's software OpenGL, input and screenshots
  xvfb libgl1-mesa-dri xdotool imagemagick x11-utils
  # checks the render farm's systemd units (systemd-analyze verify)
  systemd
  # sdlimport: model files through Assimp; real models for its tests
  libassimp-dev assimp-testmodels
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
