#!/usr/bin/env bash
# Makes the fuzz targets' seed corpora and the song language's dictionary
# from the project's own songs, samples and fixtures, so that no binary seed
# is kept in the repository. Run by the build (fuzz/CMakeLists.txt):
#   make-seeds.sh SOURCE_DIR OUT_DIR SONG_TOOL SEED_TOOL
set -euo pipefail
src=$1 out=$2 song_tool=$3 seed_tool=$4

rm -rf "$out"
mkdir -p "$out"/{song_file,render_raw,midi_import,song_language,wav_sample}

# Song sources: the examples, the embedded song and every example of the
# language guide (together they use every node type).
for f in "$src"/examples/*.dvs "$src"/examples/*/*.dvs "$src"/song/embedded.dvs; do
  cp "$f" "$out/song_language/$(basename "$(dirname "$f")")-$(basename "$f")"
done
awk -v dir="$out/song_language" '
  /^```dvs$/ { n++; file = sprintf("%s/guide-%02d.dvs", dir, n); next }
  /^```/ { file = ""; next }
  file != "" { print > file }
' "$src/docs/song-language.md"

# Their song files, where they build without files of their own (samples
# are looked up next to the original; a song that names a DLS wave builds
# only where a bank is installed).
build() {
  "$song_tool" build "$1" -o "$out/song_file/$2.dvz" >/dev/null 2>&1 || rm -f "$out/song_file/$2.dvz"
}
for f in "$src"/examples/*.dvs "$src"/examples/*/*.dvs; do build "$f" "$(basename "$f" .dvs)"; done
for f in "$out"/song_language/guide-*.dvs; do build "$f" "$(basename "$f" .dvs)"; done
build "$src/song/embedded.dvs" embedded
for f in "$out"/song_file/*.dvz; do
  "$seed_tool" raw "$f" "$out/render_raw/$(basename "$f" .dvz).raw"
done

# MIDI files written by another program (csvmidi, Debian package midicsv).
for f in "$src"/fuzz/seeds/*.csv; do
  csvmidi -z "$f" "$out/midi_import/$(basename "$f" .csv).mid"
done

# The project's recordings, and short ones at the two other rates a sample
# may have (sox, Debian package sox).
cp "$src"/examples/samples/*.wav "$out/wav_sample/"
sox -n -r 11025 -c 1 -b 16 "$out/wav_sample/sine-11025.wav" synth 0.05 sine 440
sox -n -r 44100 -c 1 -b 16 "$out/wav_sample/sine-44100.wav" synth 0.02 sine 440

# The dictionary: the catalogue's words, and the language's keywords as the
# sources use them (comments left out).
"$seed_tool" dictionary "$out/catalogue.dict"
sed -E 's/(^|[^A-Za-z0-9_#])#.*/\1/' "$out"/song_language/*.dvs | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sed 's/.*/"&"/' |
  cat - "$out/catalogue.dict" | sort -u >"$out/song_language.dict"
rm "$out/catalogue.dict"
