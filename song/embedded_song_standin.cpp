// A stand-in for the song compiled from song/*.dvs: five seconds of
// sawtooth chords built with the patch builder from arithmetic and voice
// nodes only, so that the player has something to play until the song
// toolchain builds the real one.
#include <string>
#include <vector>

#include "engine/patch_builder.h"
#include "song/embedded_song.h"
#include "song/song_file.h"

namespace dvz {
namespace {

constexpr uint32_t tickLength = 128;
constexpr int32_t songLength = 5 * 44100;

// One voice: phase += freq, less 1 once it reaches 1; out = (phase - 0.5)
// times velocity / 2; the voice ends when its key is released.
BuiltPatch buildPatch() {
  constexpr uint32_t sub = 18, add = 17, compare = 25, compareAtMost = 1;
  constexpr uint32_t voiceFreq = 65, voiceVelocity = 67, voiceGate = 69;
  PatchBuilder b;
  PatchRef one = b.constant(1.0f), zero = b.constant(0.0f), half = b.constant(0.5f);
  PatchRef freq = b.node(voiceFreq, Scope::perVoice, {one});
  PatchRef phase = b.node(sub, Scope::perVoice);
  PatchRef advanced = b.node(add, Scope::perVoice, {phase, freq});
  PatchRef wrapped = b.node(compare, Scope::perVoice, {advanced, one}, {compareAtMost});
  b.setInputs(phase, {advanced, wrapped});
  PatchRef saw = b.node(sub, Scope::perVoice, {phase, half});
  PatchRef level = b.node(voiceVelocity, Scope::perVoice, {half});
  PatchRef alive = b.node(voiceGate, Scope::perVoice, {one});
  PatchRef voice = b.node(type::VoiceOut, Scope::perVoice, {saw, level, alive});
  constexpr uint16_t allKeys = 127 << 8;
  PatchRef manager = b.node(type::VoiceManager, Scope::global, {voice, zero, zero, zero}, {allKeys, 0});
  b.addVoiceManager(0, manager);
  return b.build();
}

// Four chords of a second each, then a second of silence.
std::vector<SongEvent> chords() {
  const uint8_t chordKeys[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 59, 62}, {52, 56, 59}};
  const uint32_t ticksPerChord = 44100 / tickLength;
  std::vector<SongEvent> events;
  for (uint32_t c = 0; c < 4; ++c) {
    for (uint8_t key : chordKeys[c]) {
      events.push_back({c * ticksPerChord, 0, SongEvent::noteOn, key, 90, 0});
      events.push_back({(c + 1) * ticksPerChord - 8, 0, SongEvent::noteOff, key, 0, 0});
    }
  }
  return events;
}

std::vector<uint8_t> buildSongFile() {
  BuiltPatch patch = buildPatch();
  SongFile file;
  file.title = "Stand-in chords";
  file.author = "Duvidize";
  file.indices = patch.indices;
  file.patch = std::move(patch.words);
  file.song = buildSongStream(120.0f, songLength, tickLength, chords());
  return serializeSongFile(file);
}

}  // namespace

std::span<const uint8_t> embeddedSongFile() {
  static const std::vector<uint8_t> bytes = buildSongFile();
  return bytes;
}

}  // namespace dvz
