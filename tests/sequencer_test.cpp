/*
 * Tests the sequencer end to end: each test builds a patch, pairs it in an EngineRig with a song
 * from buildSongStream, renders, and checks samples or engine state. Events land on frame tick ×
 * frames-per-tick, so a tick-2 event at 32 frames per tick first shows at frame 64. Later tests
 * check that the float control mode survives a render, that the song length rounds up to whole
 * ticks, and that parallel engines render the same frames.
 */
#include <xmmintrin.h>

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "nodes/arithmetic.h"
#include "nodes/constants.h"
#include "nodes/voices.h"
#include "tools/authoring/patch_builder.h"
#include "tests/engine_rig.h"

namespace dvz {
namespace {

using test::EngineRig;
using test::Rendered;

// Channel 0 plays voices whose output is their velocity while the key is
// held; a released voice ends on the sample it is released.
PatchBuilder velocityVoices() {
  PatchBuilder b;
  PatchRef one = b.constant(1.0f);
  PatchRef velocity = b.node(type::VoiceVelocity, Scope::perVoice, {one});
  PatchRef gate = b.node(type::VoiceGate, Scope::perVoice, {one});
  PatchRef voice = b.node(type::VoiceOut, Scope::perVoice, {velocity, one, gate});
  PatchRef zero = b.constant(0.0f);
  // The manager's param sets its high key to 127, and the three zero inputs leave its other inputs
  // at zero.
  b.addVoiceManager(0, b.node(type::VoiceManager, Scope::global, {voice, zero, zero, zero}, {fieldBits(voiceManager::highKey, 127), 0}));
  return b;
}

TEST(Sequencer, NoteEventsReachTheGraphOnTheirTickFrame) {
  std::vector<SongEvent> events = {{2, 0, SongEvent::noteOn, 60, 64, 0}, {5, 0, SongEvent::noteOff, 60, 0, 0}};
  EngineRig rig(velocityVoices(), buildSongStream(120, 8 * 32, 32, events));
  Rendered out = rig.render();
  EXPECT_EQ(out.left(63), 0.0f);
  // Velocity 64 reads as 64 / 128 = 0.5, on both channels.
  EXPECT_EQ(out.left(64), 0.5f);   // tick 2 x 32 frames
  EXPECT_EQ(out.right(64), 0.5f);
  EXPECT_EQ(out.left(160), 0.5f);  // released at tick 5: evaluated once more, then freed
  EXPECT_EQ(out.left(161), 0.0f);
  EXPECT_EQ(rig.engine.renderDone.load(), 1);
}

TEST(Sequencer, ControllersAreCentredOnSlotZeroAndHeld) {
  PatchBuilder b;
  // The constant pairs route the bend to the left half and the wheel to the right. Each param
  // packs channel × 128 + slot, matching the channel field of the events below.
  PatchRef bend = b.node(type::Controller, Scope::global, {b.constant(1.0f, 0.0f)}, {2 * 128 + 0});
  PatchRef wheel = b.node(type::Controller, Scope::global, {b.constant(0.0f, 1.0f)}, {4 * 128 + 1});
  b.setRoot(type::Add, {bend, wheel});
  std::vector<SongEvent> events = {{1, 2, SongEvent::controller, 0, 0, 0},
                                   {2, 2, SongEvent::controller, 64, 0, 0},
                                   {3, 2, SongEvent::controller, 127, 0, 0},
                                   {1, 4, SongEvent::controller, 127, 0, 1}};
  EngineRig rig(b, buildSongStream(120, 5 * 16, 16, events));
  Rendered out = rig.render();
  EXPECT_EQ(out.left(15), 0.0f);
  EXPECT_EQ(out.right(15), 0.0f);
  // Slot 0 is centred, so it gives (value - 64) / 128: 0 gives -0.5, 64 gives 0 and 127 gives 63 /
  // 128 = 0.4921875.
  EXPECT_EQ(out.left(16), -0.5f);
  // Slot 1 is not centred: 127 gives 127 / 128 = 0.9921875.
  EXPECT_EQ(out.right(16), 0.9921875f);
  EXPECT_EQ(out.left(32), 0.0f);
  EXPECT_EQ(out.left(48), 0.4921875f);
  EXPECT_EQ(out.right(79), 0.9921875f);  // held to the end
}

TEST(Sequencer, SameTickNoteOffThenNoteOnLeavesTheKeyHeldWithANewSerial) {
  std::vector<SongEvent> events = {{0, 0, SongEvent::noteOn, 60, 64, 0},
                                   {4, 0, SongEvent::noteOff, 60, 0, 0},
                                   {4, 0, SongEvent::noteOn, 60, 32, 0}};
  PatchBuilder b = velocityVoices();
  EngineRig rig(b, buildSongStream(120, 6 * 16, 16, events));
  Rendered out = rig.render();
  Node* manager = rig.engine.nodeTable[rig.engine.patch[52]];  // channel 0's only manager
  VoiceTable& table = voiceTable(*manager);
  // The serial counts both note-ons on key 60. The release and the new press in one tick leave
  // exactly one key held.
  EXPECT_EQ(table.keySerial[60], 2u);
  EXPECT_EQ(table.heldCount, 1);
  EXPECT_EQ(table.activeCount, 1);
  EXPECT_EQ(manager->flag[0], 1.0);
  EXPECT_EQ(out.left(63), 0.5f);
  // 64 / 128 + 32 / 128 = 0.75.
  EXPECT_EQ(out.left(64), 0.75f);  // the released voice sounds once more beside the new one
  EXPECT_EQ(out.left(65), 0.25f);
}

TEST(Sequencer, OutputTruncatesTowardZeroAndTheModeIsRestored) {
  PatchBuilder b;
  PatchRef tenth = b.node(type::Div, Scope::global, {b.constant(1.0f), b.constant(10.0f)});
  b.setRoot(type::Mul, {tenth, b.constant(1.0f)});
  EngineRig rig(b, test::silentSong(16));
  // The mask drops MXCSR's six sticky exception-flag bits and keeps its control bits, including
  // rounding.
  unsigned before = _mm_getcsr() & 0xFFC0u;
  Rendered out = rig.render();
  EXPECT_EQ(_mm_getcsr() & 0xFFC0u, before);
  // 0.1f lies just above 1/10, so truncating toward zero gives the next float below it.
  EXPECT_EQ(out.left(0), std::nextafter(0.1f, 0.0f));
}

TEST(Sequencer, SongLengthRoundsUpToWholeTicksAndMayBeEmpty) {
  // 9656359 frames is 75440 ticks and 39 frames, so it rounds up to 75441 × 128 = 9656448.
  EXPECT_EQ(renderedFrameCount({110, 9656359, 128, 0}), 9656448u);
  EXPECT_EQ(renderedFrameCount({110, 0, 128, 0}), 0u);
  EXPECT_EQ(renderedFrameCount({110, -5, 128, 0}), 0u);

  // A length of -1 renders no frames. The guard checks that the output buffer is never written
  // even though a note-on sits at tick 0.
  EngineRig empty(velocityVoices(), buildSongStream(120, -1, 16, {{0, 0, SongEvent::noteOn, 60, 64, 0}}));
  float guard[2] = {7, 7};
  renderThread(empty.engine, guard);
  EXPECT_EQ(empty.engine.renderDone.load(), 1);
  EXPECT_EQ(guard[0], 7.0f);
  EXPECT_EQ(empty.engine.sampleCounter, 1u);
}

TEST(Sequencer, RendersAreDeterministicAndEnginesDoNotInterfere) {
  std::vector<SongEvent> events;
  // Each note starts 3 ticks after the previous one and is held 7 ticks, so up to three voices
  // overlap.
  for (uint32_t i = 0; i < 20; ++i) {
    events.push_back({i * 3, 0, SongEvent::noteOn, static_cast<uint8_t>(40 + i), static_cast<uint8_t>(20 + i), 0});
    events.push_back({i * 3 + 7, 0, SongEvent::noteOff, static_cast<uint8_t>(40 + i), 0, 0});
  }
  auto song = buildSongStream(120, 100 * 32, 32, events);
  // A lone render is the reference for the two threaded renders below.
  Rendered alone = EngineRig(velocityVoices(), song).render();
  EngineRig a(velocityVoices(), song), b(velocityVoices(), song);
  Rendered ra, rb;
  std::thread ta([&] { ra = a.render(); });
  std::thread tb([&] { rb = b.render(); });
  ta.join();
  tb.join();
  EXPECT_EQ(ra.frames, alone.frames);
  EXPECT_EQ(rb.frames, alone.frames);
}

}  // namespace
}  // namespace dvz
