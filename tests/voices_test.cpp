#include <gtest/gtest.h>

#include "engine/engine.h"
#include "nodes/voices.h"
#include "tools/authoring/patch_builder.h"
#include "tests/engine_rig.h"

namespace dvz {
namespace {

// A manager on channel 0 stepped frame by frame, with note events
// dispatched between frames the way the sequencer does.
struct VoiceRig {
  RenderFpMode mode;
  PatchRef managerRef;  // set while the rig is built, so declared first
  test::EngineRig rig;

  // Voices live forever unless `endOnRelease` (their gate keeps them alive).
  static PatchBuilder patch(uint16_t voiceBits, float glide, bool endOnRelease, PatchRef& manager) {
    PatchBuilder b;
    PatchRef one = b.constant(1.0f);
    PatchRef velocity = b.node(type::VoiceVelocity, Scope::perVoice, {one});
    PatchRef alive = endOnRelease ? b.node(type::VoiceGate, Scope::perVoice, {one}) : one;
    PatchRef voice = b.node(type::VoiceOut, Scope::perVoice, {velocity, one, alive});
    PatchRef zero = b.constant(0.0f);
    manager = b.node(type::VoiceManager, Scope::global, {voice, zero, b.constant(glide), zero},
                     {fieldBits(voiceManager::highKey, 127), static_cast<uint16_t>(fieldBits(voiceManager::voices, voiceBits) >> 16)});
    b.addVoiceManager(0, manager);
    return b;
  }

  VoiceRig(uint16_t voiceBits = 0, float glide = 0.0f, bool endOnRelease = true)
      : rig(patch(voiceBits, glide, endOnRelease, managerRef), test::silentSong(16)) {
    rig.engine.songTempo = splat(120.0);
  }

  Node& manager() { return *rig.node(managerRef); }
  VoiceTable& table() { return voiceTable(manager()); }
  void on(uint8_t note, uint8_t velocity = 64) { dispatchNote(rig.engine, 0, note, velocity, true); }
  void off(uint8_t note) { dispatchNote(rig.engine, 0, note, 0, false); }
  // Runs to the end of the current control period (16 frames).
  void period() {
    Node* root = rig.engine.nodeTable[0];
    for (int i = 0; i < 16; ++i) {
      root->tick(rig.engine, *root);
      ++rig.engine.sampleCounter;
    }
  }
  int slotOf(int note) {
    for (int j = 0; j < table().activeCount; ++j)
      if (table().slots[table().activeVoices[j]].note == note) return table().activeVoices[j];
    return -1;
  }
};

TEST(Voices, StealsTheOldestReleasedVoiceBeforeTheOldestHeld) {
  VoiceRig v(3, 0.0f, false);  // 8 voices that never end by themselves
  for (uint8_t n = 60; n < 68; ++n) v.on(n);
  v.period();
  // Last queued first: note 67 took the top slot and the oldest serial.
  EXPECT_EQ(v.slotOf(67), 7);
  EXPECT_EQ(v.slotOf(60), 0);
  EXPECT_EQ(v.table().activeCount, 8);

  v.on(70);
  v.period();
  EXPECT_EQ(v.slotOf(67), -1);  // oldest held voice stolen
  EXPECT_EQ(v.slotOf(70), 7);

  v.off(62);
  v.period();
  EXPECT_EQ(v.table().slots[2].note, -1);
  v.off(63);
  v.period();
  v.on(71);
  v.period();
  EXPECT_EQ(v.slotOf(71), 3);  // the older of the two released voices, though held ones are older
  EXPECT_EQ(v.table().slots[2].note, -1);
  EXPECT_EQ(v.table().activeCount, 8);
}

TEST(Voices, NoteOffMatchesTheLastActiveEntryAndWithinOnePeriodComesFirst) {
  VoiceRig v(0, 0.0f, false);
  v.on(50);
  v.period();
  v.on(50);
  v.period();
  v.off(50);
  v.period();
  VoiceTable& t = v.table();
  ASSERT_EQ(t.activeCount, 2);
  EXPECT_EQ(t.slots[t.activeVoices[1]].note, -1);  // nearest the end of the list
  EXPECT_EQ(t.slots[t.activeVoices[0]].note, 50);

  // On and off in one period: the off is handled first and finds nothing.
  v.on(52);
  v.off(52);
  v.period();
  EXPECT_EQ(v.slotOf(52), t.activeVoices[2]);
  EXPECT_EQ(t.slots[v.slotOf(52)].gate[0], 1.0);
}

TEST(Voices, LegatoRetargetsAndGlidesBackToTheLatestHeldKey) {
  VoiceRig v(0, 0.25f);
  v.on(60);
  v.period();
  VoiceTable& t = v.table();
  ASSERT_NE(t.legatoVoice, nullptr);
  VoiceSlot& voice = *t.legatoVoice;
  EXPECT_EQ(voice.glideNote[0], 60.0);
  double glide = v.manager().as<VoiceManagerState>().glideLength[0];
  EXPECT_GT(glide, 16.0);

  v.on(64);
  v.period();
  EXPECT_EQ(t.activeCount, 1);
  EXPECT_EQ(voice.note, 64);
  EXPECT_EQ(voice.trigger[0], 0.0);  // not retriggered
  EXPECT_GT(voice.glideNote[0], 60.0);
  EXPECT_LT(voice.glideNote[0], 64.0);
  while (voice.glideTime[0] <= glide) v.period();
  EXPECT_EQ(voice.glideNote[0], 64.0);

  v.off(64);  // 60 is still held: glide back instead of releasing
  v.period();
  EXPECT_EQ(voice.note, 60);
  EXPECT_EQ(voice.glideTo[0], 60.0);
  EXPECT_EQ(voice.gate[0], 1.0);

  v.off(60);
  v.period();
  EXPECT_EQ(t.legatoVoice, nullptr);
  EXPECT_EQ(t.activeCount, 0);  // released, and this voice ends with its gate
  EXPECT_EQ(v.manager().flag[0], 0.0);
  EXPECT_EQ(t.lowestKey, 128);
}

TEST(Voices, TwoLegatoNotesInOnePeriodEndOnTheFirstQueued) {
  VoiceRig v(0, 0.25f);
  v.on(60);
  v.on(67);
  v.period();
  VoiceTable& t = v.table();
  ASSERT_EQ(t.activeCount, 1);
  EXPECT_EQ(t.legatoVoice->glideTo[0], 60.0);
  EXPECT_EQ(t.legatoVoice->velocity[0], 0.5);
}

TEST(Voices, QueuesHoldThirtyTwoEventsAndDropTheRest) {
  VoiceRig v(0, 0.0f, false);
  for (int n = 0; n < 40; ++n) v.on(static_cast<uint8_t>(n));
  v.period();
  EXPECT_EQ(v.table().activeCount, 32);
  EXPECT_EQ(v.slotOf(31), 63);  // the 32nd event was the last one queued
  EXPECT_EQ(v.slotOf(35), -1);
}

TEST(Voices, ChannelOutputSleepsAfter179845SilentEvaluations) {
  PatchBuilder b;  // no managers: the channel is silent
  test::EngineRig rig(b, test::silentSong(16));
  RenderFpMode mode;
  Node& output = *rig.engine.nodeTable[3];
  dispatchNote(rig.engine, 0, 60, 100, true);  // wakes it though nobody takes the note
  auto awake = [&] { return !allBitsZero(output.as<ChannelOutputState>().awake); };
  ASSERT_TRUE(awake());
  int evaluations = 0;
  while (awake() && evaluations < 200000) {
    output.tick(rig.engine, output);
    ++rig.engine.sampleCounter;
    ++evaluations;
  }
  EXPECT_EQ(evaluations, 179845);
  uint32_t stamp = output.stamp;
  output.tick(rig.engine, output);  // asleep: nothing is evaluated
  EXPECT_EQ(output.stamp, stamp);
}

TEST(Voices, VoiceParamsReadTheCurrentVoice) {
  VoiceRig v;
  v.on(69, 127);
  Node& root = *v.rig.engine.nodeTable[0];
  root.tick(v.rig.engine, root);
  VoiceSlot& voice = v.table().slots[63];
  EXPECT_NEAR(voice.freq[0], 440.0 / 44100.0, 1e-9);
  EXPECT_EQ(voice.noteValue[0], 69.0 / 128.0);
  EXPECT_EQ(voice.velocity[0], 127.0 / 128.0);
  EXPECT_EQ(voice.trigger[0], 0.0);  // cleared after the first evaluation
  EXPECT_EQ(root.out[0], 127.0 / 128.0);
}

}  // namespace
}  // namespace dvz
