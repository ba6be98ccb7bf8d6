#!/usr/bin/env bash
# Runs a command against a private Xvfb server (Mesa's software OpenGL) on a
# free display number, then stops that server. Exit status: the command's.
set -u
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!

# The server writes its display number and a line end once it accepts clients
for _ in $(seq 100); do
  grep -q $'\n' "$tmp/display" 2>/dev/null && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q $'\n' "$tmp/display" 2>/dev/null; then
  echo "Xvfb did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  exit 1
fi

DISPLAY=":$(head -n1 "$tmp/display")" "$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
