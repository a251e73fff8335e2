#!/usr/bin/env bash
# Makes the General MIDI DLS bank for DlsWave nodes from Debian's TimGM6mb
# SoundFont, at the path the player and `duvidize-song render` look in
# (share/duvidize/gm.dls under the build's install prefix). Takes the build
# directory ($1, default build); does nothing when the bank is newer than
# both the SoundFont and the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
font=/usr/share/sounds/sf2/TimGM6mb.sf2
tool=$dir/tools/duvidize-song
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$dir/CMakeCache.txt")
datadir=$(sed -n 's/^CMAKE_INSTALL_DATADIR:PATH=//p' "$dir/CMakeCache.txt")
datadir=${datadir:-share}
[[ $datadir = /* ]] || datadir=$prefix/$datadir
bank=$datadir/duvidize/gm.dls

if [ -f "$bank" ] && [ "$bank" -nt "$font" ] && [ "$bank" -nt "$tool" ]; then
  exit 0
fi
mkdir -p "$(dirname "$bank")"
"$tool" mkdls "$font" -o "$bank"
echo "General MIDI bank written to $bank"
