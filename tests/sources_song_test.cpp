// Notes played through a voice manager: a pulse oscillator shaped by an
// envelope, the voice kept alive by the envelope's flag.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/engine.h"
#include "tools/authoring/patch_builder.h"
#include "engine/validate.h"
#include "nodes/envelope.h"
#include "nodes/noise.h"
#include "nodes/oscillator.h"
#include "nodes/voices.h"

namespace dvz::test {
namespace {

constexpr uint16_t pulseTrackingVoice = waveform::pulse | fieldBits(oscillator::track, 1);
constexpr uint32_t tickLength = 128;

struct Song {
  BuiltPatch patch;
  std::vector<uint8_t> stream;
  Engine engine;
  std::vector<float> frames;
  uint32_t managerWord = 0;

  // VoiceOut(pulse * 0.5, envelope, FlagProbe(envelope)) with attack 0,
  // decay 0, the given sustain and a release of 0.25 (6538.2 samples).
  Song(float sustain, std::vector<SongEvent> events, int32_t length) {
    PatchBuilder b;
    const PatchRef zero = b.constant(0.0f), one = b.constant(1.0f);
    const PatchRef env =
        b.node(type::Envelope, Scope::perVoice, {zero, zero, b.constant(sustain), b.constant(0.25f), one}, {0});
    const PatchRef osc = b.node(type::Oscillator, Scope::perVoice, {zero, zero, b.constant(0.5f), zero, zero, b.constant(0.5f)},
                                {pulseTrackingVoice});
    const PatchRef alive = b.node(type::FlagProbe, Scope::perVoice, {env});
    const PatchRef voiceOut = b.node(type::VoiceOut, Scope::perVoice, {osc, env, alive});
    const PatchRef manager = b.node(type::VoiceManager, Scope::global, {voiceOut, zero, zero, zero}, {fieldBits(voiceManager::highKey, 127), 0});
    b.addVoiceManager(0, manager);
    patch = b.build();
    managerWord = patch.wordIndex(manager);
    stream = buildSongStream(120.0f, length, tickLength, std::move(events));
    EXPECT_TRUE(validatePatch(patch.words, patch.indices).empty());
    synthInit(engine, stream, patch.words, patch.indices);
    frames.assign(renderedFrameCount(readSongHeader(stream)) * 2, 1.0f);
    renderThread(engine, frames.data());
  }
  float left(size_t frame) const { return frames[2 * frame]; }
  VoiceTable& voices() { return voiceTable(*engine.nodeTable[managerWord]); }
};

SongEvent noteOn(uint32_t tick, uint8_t note) { return {tick, 0, SongEvent::noteOn, note, 100, 0}; }
SongEvent noteOff(uint32_t tick, uint8_t note) { return {tick, 0, SongEvent::noteOff, note, 0, 0}; }

TEST(SourcesSong, NotesStartOnTheirNoteOnFollowTheEnvelopeAndEnd) {
  // Two notes, the second after the first has died away.
  Song song(0.5f, {noteOn(2, 69), noteOff(10, 69), noteOn(70, 81), noteOff(72, 81)}, 140 * tickLength);
  const size_t firstOn = 2 * tickLength, firstOff = 10 * tickLength;
  const size_t secondOn = 70 * tickLength, secondOff = 72 * tickLength;
  const size_t release = 6539;  // the release time rounded up

  for (size_t f = 0; f < firstOn; ++f) ASSERT_EQ(song.left(f), 0.0f) << "frame " << f;
  // Attack 0: full level on the note-on frame, the sustain level from the next.
  EXPECT_EQ(song.left(firstOn), 0.5f);
  int signChanges = 0;
  for (size_t f = firstOn + 1; f < firstOff; ++f) {
    ASSERT_EQ(std::fabs(song.left(f)), 0.25f) << "frame " << f;
    signChanges += (song.left(f) > 0) != (song.left(f - 1) > 0);
  }
  // 440 Hz: two sign changes per cycle, 1023 frames.
  EXPECT_NEAR(signChanges, 2 * 440.0 * 1023 / 44100, 1.0);

  // A linear release from the sustain level, ending the voice.
  for (size_t f = firstOff; f < firstOff + release - 1; ++f) {
    ASSERT_GT(std::fabs(song.left(f)), 0.0f) << "frame " << f;
    ASSERT_LT(std::fabs(song.left(f)), std::fabs(song.left(f - 1))) << "frame " << f;
  }
  for (size_t f = firstOff + release - 1; f < secondOn; ++f) ASSERT_EQ(song.left(f), 0.0f) << "frame " << f;

  EXPECT_EQ(song.left(secondOn), 0.5f);
  EXPECT_EQ(std::fabs(song.left(secondOn + 1)), 0.25f);
  EXPECT_GT(std::fabs(song.left(secondOff + release - 2)), 0.0f);
  for (size_t f = secondOff + release - 1; f < 140 * tickLength; ++f) ASSERT_EQ(song.left(f), 0.0f);

  EXPECT_EQ(song.voices().activeCount, 0);
  EXPECT_EQ(song.engine.voiceSerial, 2u);
}

TEST(SourcesSong, ZeroSustainEndsTheVoiceWhileTheKeyIsHeld) {
  Song song(0.0f, {noteOn(2, 60)}, 8 * tickLength);
  const size_t on = 2 * tickLength;
  EXPECT_EQ(song.left(on), 0.5f);
  for (size_t f = on + 1; f < 8 * tickLength; ++f) ASSERT_EQ(song.left(f), 0.0f);
  EXPECT_EQ(song.voices().activeCount, 0);
  EXPECT_EQ(song.voices().heldCount, 1);
}

// The type table's input and parameter counts for this family agree with
// the records the patch builder lays out.
TEST(SourcesSong, AllSourceTypesPassThePatchCheck) {
  PatchBuilder b;
  const PatchRef half = b.constant(0.5f), one = b.constant(1.0f);
  const PatchRef lfo = b.node(type::Lfo, Scope::global, {half, half, one, one}, {fieldBits(lfo::bipolar, 1)});
  const PatchRef noise = b.node(type::Noise, Scope::global, {half, lfo});
  const PatchRef random = b.node(type::RandomValue, Scope::global, {one});
  const PatchRef osc = b.node(type::Oscillator, Scope::global, {half, random, half, half, half, noise},
                                 {waveform::saw | fieldBits(oscillator::unison, 7)});
  const PatchRef env = b.node(type::Envelope, Scope::global, {half, half, half, half, one},
                                 {fieldBits(envelope::exponential, 1) | fieldBits(envelope::logGain, 1)});
  b.setRoot(type::Mul, {osc, env});
  const BuiltPatch patch = b.build();
  EXPECT_EQ(validatePatch(patch.words, patch.indices), std::vector<std::string>{});
}

}  // namespace
}  // namespace dvz::test
