#!/usr/bin/env bash
# Regenerates the render pins (tests/pins/renders.txt) after a change that is
# meant to change the sound, and shows for every song source the first frame
# whose sound changed against a base revision (default HEAD): the base is
# built in a scratch worktree and both render each song to a WAV file.
#   bash scripts/pin-renders.sh [BASE-REVISION]
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-HEAD}
bash scripts/build.sh build >/dev/null

work=$(mktemp -d /tmp/duvidize-pins.XXXXXX)
cleanup() {
  git worktree remove --force "$work/base" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
git worktree add --detach "$work/base" "$base" >/dev/null 2>&1
cmake -S "$work/base" -B "$work/base/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVZ_BENCH=OFF >/dev/null
ninja -C "$work/base/build" duvidize-song >/dev/null

for song in $(ls examples/*.dvs song/*.dvs tests/pins/songs/*.dvs); do
  name=$(echo "$song" | tr / _)
  for side in base new; do
    if [ "$side" = base ]; then tool=$work/base/build/tools/duvidize-song; src=$work/base/$song; else tool=build/tools/duvidize-song; src=$song; fi
    if [ ! -f "$src" ]; then continue; fi
    "$tool" build "$src" -o "$work/$side-$name.dvz" && "$tool" render "$work/$side-$name.dvz" -o "$work/$side-$name.wav" 2>/dev/null
  done
  if [ -f "$work/base-$name.wav" ]; then
    build/tests/duvidize_render_pins compare "$work/base-$name.wav" "$work/new-$name.wav" | sed "s|$work/new-$name.wav|$song|" || true
  else
    echo "$song: new song, no base render"
  fi
done
build/tests/duvidize_render_pins update . tests/pins/renders.txt
