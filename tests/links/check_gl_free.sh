#!/usr/bin/env bash
# Fails when any program given links (directly or through its libraries) a
# drawing or windowing library: only the viewer may.
status=0
for prog in "$@"; do
  if ! libs=$(ldd "$prog" 2>&1); then
    echo "$prog: ldd failed: $libs"
    status=1
    continue
  fi
  bad=$(grep -E '\blib(GL|GLU|glut|X11|GLX|OpenGL)\.so' <<<"$libs")
  if [[ -n "$bad" ]]; then
    echo "$prog links:"
    echo "$bad"
    status=1
  else
    echo "$prog: no OpenGL, GLU, GLUT or X11"
  fi
done
exit $status
