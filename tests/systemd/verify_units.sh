#!/usr/bin/env bash
# Checks the render farm's systemd units (the copies pointing at the build
# tree) with systemd-analyze: no error and no warning, for the server and an
# instance of the worker template. Skips (77) where systemd-analyze is absent.
set -u
dir=$1
command -v systemd-analyze >/dev/null || { echo "systemd-analyze not found"; exit 77; }
out=$(systemd-analyze verify "$dir/zolvane-server.service" "$dir/zolvane-worker@1.service" 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 0 && -z $out ]]
