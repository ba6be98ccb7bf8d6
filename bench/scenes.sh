# Sourced by the benchmark scripts; needs SHARED (the benchmark folder) and
# WORK (scratch). The large scenes are not in the shared folder: a copy of it
# under WORK makes them once with its prepare.sh (about 20 s).

# The file of a scene: in the shared folder, else in the prepared copy
scene_file() {
  local name=$1
  if [[ -f $SHARED/scenes/$name.xml ]]; then echo "$SHARED/scenes/$name.xml"; return; fi
  if [[ ! -f $WORK/shared/scenes/$name.xml ]]; then
    if [[ ! -x $WORK/shared/prepare.sh ]]; then
      rm -rf "$WORK/shared"
      cp -r "$SHARED" "$WORK/shared"
      chmod -R u+w "$WORK/shared"
    fi
    echo "bench: making the large scenes in $WORK/shared (prepare.sh)" >&2
    (cd "$WORK/shared" && ./prepare.sh >/dev/null)
  fi
  [[ -f $WORK/shared/scenes/$name.xml ]] && echo "$WORK/shared/scenes/$name.xml"
}

