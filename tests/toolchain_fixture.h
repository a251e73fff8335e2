// A small song for the toolchain tests, built with the patch builder: two
// voice managers on channel 0 split at middle C, one on channel 3, a
// controller, an attached text and a sample record.
#pragma once

#include <string>
#include <vector>

#include "nodes/constants.h"
#include "tools/authoring/patch_builder.h"
#include "song/song_file.h"
#include "tests/sawtooth_voice.h"

namespace dvz::fixture {

// The events are the caller's; the patch is always the same, so a test can vary only the song
// stream.
inline SongFile fixtureSong(std::vector<SongEvent> events) {
  PatchBuilder b;
  PatchRef one = b.constant(1.0f), zero = b.constant(0.0f), half = b.constant(0.5f);
  PatchRef wide = b.constant(0.25f, -0.25f);
  PatchRef voice = test::sawtoothVoice(b, half);
  // The parameter 3 * 128 + 7 pairs channel 3 with 7, the same channel and slot as the controller
  // event in fixtureEvents.
  PatchRef volume = b.node(type::Controller, Scope::global, {one}, {3 * 128 + 7});
  // Key ranges are packed as high key << 8 | low key: 0-59 here and 60-127 in high, so the split
  // falls at key 60.
  PatchRef low = b.node(type::VoiceManager, Scope::global, {voice, zero, zero, zero}, {59 << 8, 0});
  PatchRef high = b.node(type::VoiceManager, Scope::global, {voice, wide, zero, zero}, {127 << 8 | 60, 1 << 13});
  PatchRef bass = b.node(type::VoiceManager, Scope::global, {voice, zero, zero, volume}, {127 << 8, 3 << 13});
  b.addVoiceManager(0, low);
  b.addVoiceManager(0, high);
  b.addVoiceManager(3, bass);
  b.attachBytes(volume, {'<', 'v', '/', '>', 'h', 'i', 0});
  b.addSample(2, 22050, 4478, std::vector<uint8_t>(130, 0x55));
  // build() returns the indices and the patch words, which are moved into the file below.
  BuiltPatch patch = b.build();

  SongFile file;
  file.title = "Fixture";
  file.author = "Toolchain tests";
  file.indices = patch.indices;
  file.patch = std::move(patch.words);
  // Tempo 120, 44100 frames a second and 128 as the tick value passed to buildSongStream.
  file.song = buildSongStream(120.0f, 44100, 128, std::move(events));
  return file;
}

// Key 48 goes to the low manager and 64 to the high one; 64 is released and struck again on tick
// 20. Channel 3 gets one note and the volume controller.
inline std::vector<SongEvent> fixtureEvents() {
  return {
      {0, 0, SongEvent::noteOn, 48, 100, 0},  {0, 0, SongEvent::noteOn, 64, 90, 0},
      {10, 3, SongEvent::controller, 80, 0, 7}, {20, 0, SongEvent::noteOff, 48, 0, 0},
      {20, 0, SongEvent::noteOff, 64, 0, 0},  {20, 0, SongEvent::noteOn, 64, 70, 0},
      {30, 3, SongEvent::noteOn, 36, 127, 0}, {40, 3, SongEvent::noteOff, 36, 0, 0},
      {40, 0, SongEvent::noteOff, 64, 0, 0},
  };
}

}  // namespace dvz::fixture
