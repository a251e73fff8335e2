// Small songs for the player's tests: one channel of sawtooth voices made
// from arithmetic nodes (a phase accumulator on a feedback cycle), so that
// a song of a few seconds renders in a blink and is clearly audible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/authoring/patch_builder.h"
#include "song/song_file.h"
#include "tests/sawtooth_voice.h"

namespace dvz::testsong {

constexpr uint32_t tickLength = 128;
constexpr uint32_t framesPerSecond = 44100;

struct Note {
  uint32_t startTick, endTick;
  uint8_t key, velocity;
};

inline SongFile makeSawtoothSong(std::string title, std::string author, int32_t songLength,
                                 const std::vector<Note>& notes) {
  PatchBuilder b;
  PatchRef zero = b.constant(0.0f);
  PatchRef voice = test::sawtoothVoice(b, b.constant(1.0f));
  constexpr uint16_t allKeys = 127 << 8;  // lowest key 0, highest 127; 64 voices
  PatchRef manager = b.node(type::VoiceManager, Scope::global, {voice, zero, zero, zero}, {allKeys, 0});
  b.addVoiceManager(0, manager);
  BuiltPatch patch = b.build();

  std::vector<SongEvent> events;
  for (const Note& n : notes) {
    events.push_back({n.startTick, 0, SongEvent::noteOn, n.key, n.velocity, 0});
    events.push_back({n.endTick, 0, SongEvent::noteOff, n.key, 0, 0});
  }
  SongFile song;
  song.title = std::move(title);
  song.author = std::move(author);
  song.indices = patch.indices;
  song.patch = std::move(patch.words);
  song.song = buildSongStream(120.0f, songLength, tickLength, std::move(events));
  return song;
}

inline uint32_t ticksOf(double seconds) { return static_cast<uint32_t>(seconds * framesPerSecond / tickLength); }

// A rising arpeggio that sounds from 0.25 s to 0.5 s before the end and
// is silent around it, so that where the sound starts and ends is clear.
inline SongFile makeArpeggioSong(double seconds, std::string title = "Test arpeggio",
                                 std::string author = "Duvidize tests") {
  const uint8_t keys[] = {57, 60, 64, 69, 72, 76};
  std::vector<Note> notes;
  uint32_t tick = ticksOf(0.25), noteTicks = ticksOf(0.2), last = ticksOf(seconds - 0.5);
  for (size_t i = 0; tick + noteTicks <= last; ++i, tick += noteTicks)
    notes.push_back({tick, tick + noteTicks - 4, keys[i % std::size(keys)], 100});
  return makeSawtoothSong(std::move(title), std::move(author), static_cast<int32_t>(seconds * framesPerSecond), notes);
}

}  // namespace dvz::testsong
