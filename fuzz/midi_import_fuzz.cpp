// A Standard MIDI File as `build --midi` takes it: imported on the default
// tick, then laid out as a song stream, which the engine's validation must
// accept whenever the layout succeeds.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "engine/validate.h"
#include "tools/formats/midi_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dvz::ImportedNotes notes;
  std::string error;
  if (!dvz::importMidi(std::span(data, size), dvz::defaultMidiTickLength, dvz::defaultMidiTailSeconds, notes, error))
    return 0;
  if (notes.songLength < 0 || dvz::renderedFrames(notes.songLength, dvz::defaultMidiTickLength) > dvz::maxSongFrames)
    return 0;  // the compiler refuses such a song with its own message
  std::vector<uint8_t> stream;
  try {
    stream = dvz::buildSongStream(notes.tempo, notes.songLength, dvz::defaultMidiTickLength, notes.events);
  } catch (const std::exception&) {
    return 0;  // the compiler reports why the stream cannot be laid out
  }
  if (!dvz::validateSong(stream).empty()) __builtin_trap();  // build would write a song no program plays
  return 0;
}
