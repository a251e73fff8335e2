#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/engine.h"
#include "nodes/arithmetic.h"
#include "nodes/voices.h"
#include "tools/authoring/patch_builder.h"
#include "tests/engine_rig.h"
#include "tests/node_rig.h"

namespace dvz {
namespace {

using test::EngineRig;
using test::NodeRig;
using test::silentSong;

// Builds a voice the way a manager does: a new serial, then instantiate.
Node* buildVoice(EngineRig& rig, PatchRef root) {
  ++rig.engine.voiceSerial;
  return instantiate(rig.engine, rig.patch.wordIndex(root), perVoiceMode);
}

// An input's tick that numbers the calls, so that a test sees which inputs
// ticked and in what order.
void countCall(Engine& engine, Node& node) { node.out = splat(static_cast<double>(++engine.evaluations)); }

// The hot ticks find the inputs to tick once, on their first call: the
// inputs that tick must still tick on every sample, in input order, and the
// constants (no tick) be left alone.
TEST(Graph, HotTicksTickTheirTickingInputsInOrderOnEverySample) {
  struct Case {
    const char* type;
    std::vector<int> constants;
  };
  const Case cases[] = {
      {"Envelope", {0, 2}},
      {"Envelope", {0, 1, 2, 3}},
      {"Biquad", {1, 2}},
      {"Oscillator", {0, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    NodeRig rig(c.type);
    std::vector<int> ticking;
    for (int k = 0; k < static_cast<int>(rig.inputs.size()); ++k) {
      const bool constant = std::find(c.constants.begin(), c.constants.end(), k) != c.constants.end();
      rig.inputs[k]->tick = constant ? nullptr : countCall;
      if (!constant) ticking.push_back(k);
    }
    for (int sample = 0; sample < 3; ++sample) {
      rig.step();
      for (size_t i = 0; i < ticking.size(); ++i)
        EXPECT_EQ(rig.inputs[ticking[i]]->out[0], static_cast<double>(sample * ticking.size() + i + 1))
            << "input " << ticking[i] << ", sample " << sample;
    }
    for (int k : c.constants) EXPECT_EQ(rig.inputs[k]->out[0], 0.0) << "constant input " << k;
  }
}

TEST(Graph, PerVoiceWordsAreSharedWithinAVoiceAndSeparateAcrossVoices) {
  PatchBuilder b;
  PatchRef half = b.constant(0.5f);
  PatchRef globalNode = b.node(type::Neg, Scope::global, {half});
  PatchRef shared = b.node(type::Neg, Scope::perVoice, {globalNode});
  PatchRef left = b.node(type::Mul, Scope::perVoice, {shared, half});
  PatchRef root = b.node(type::Add, Scope::perVoice, {left, shared});
  PatchRef manager = b.node(type::VoiceManager, Scope::global, {root, half, half, half}, {fieldBits(voiceManager::highKey, 127), 0});
  b.addVoiceManager(0, manager);
  EngineRig rig(b, silentSong(16));

  // The shared instance has no voice graph: input 0 stays empty.
  EXPECT_EQ(rig.node(manager)->input(0), nullptr);
  Node* first = buildVoice(rig, root);
  Node* second = buildVoice(rig, root);
  ASSERT_NE(first, second);
  EXPECT_EQ(first->input(1), first->input(0)->input(0));  // one instance of `shared` per voice
  EXPECT_NE(first->input(1), second->input(1));
  EXPECT_EQ(first->input(0)->input(1), rig.node(half));  // constants are the global nodes
  EXPECT_EQ(first->input(1)->input(0), rig.node(globalNode));
  EXPECT_EQ(first->input(0)->isGlobal, 0u);

  size_t before = liveBlockCount(rig.engine);
  freeVoiceGraph(rig.engine, first);
  EXPECT_EQ(liveBlockCount(rig.engine), before - 3);  // root, left, shared; nothing global
  EXPECT_EQ(rig.node(half)->out[0], 0.5);
  freeVoiceGraph(rig.engine, second);
  EXPECT_EQ(liveBlockCount(rig.engine), before - 6);
}

TEST(Graph, FeedbackCycleReadsThePreviousSample) {
  // acc = acc_previous + 1 through a cycle Add -> Neg -> Neg -> Add.
  PatchBuilder b;
  PatchRef one = b.constant(1.0f);
  PatchRef add = b.node(type::Add, Scope::global);
  PatchRef back = b.node(type::Neg, Scope::global, {add});
  PatchRef again = b.node(type::Neg, Scope::global, {back});
  b.setInputs(add, {again, one});
  b.setRoot(type::Mul, {add, one});
  EngineRig rig(b, silentSong(4, 1));
  test::Rendered out = rig.render();
  for (int frame = 0; frame < 4; ++frame) EXPECT_EQ(out.left(frame), frame + 1.0f);
}

TEST(Graph, VoiceGraphWithCycleAndSharedNodesIsFreedOnce) {
  PatchBuilder b;
  PatchRef one = b.constant(1.0f);
  PatchRef add = b.node(type::Add, Scope::perVoice);
  PatchRef back = b.node(type::Neg, Scope::perVoice, {add});
  b.setInputs(add, {back, one});
  PatchRef root = b.node(type::Mul, Scope::perVoice, {add, add});
  PatchRef manager = b.node(type::VoiceManager, Scope::global, {root, one, one, one}, {fieldBits(voiceManager::highKey, 127), 0});
  b.addVoiceManager(0, manager);
  EngineRig rig(b, silentSong(16));
  size_t before = liveBlockCount(rig.engine);
  Node* voice = buildVoice(rig, root);
  EXPECT_EQ(liveBlockCount(rig.engine), before + 3);
  freeVoiceGraph(rig.engine, voice);  // a double release would trip the sanitizer build
  EXPECT_EQ(liveBlockCount(rig.engine), before);
}

TEST(Graph, ConstantsAttachedBlocksAndParams) {
  PatchBuilder b;
  PatchRef mono = b.constant(0.25f);
  PatchRef stereo = b.constant(0.0f, 0.0625f);
  PatchRef unreachable = b.node(type::Neg, Scope::global, {mono});
  PatchRef leaf = b.node(type::Sum, Scope::global, {}, {7, 8});
  b.setRoot(type::Mul, {leaf, stereo});
  b.attachBytes(unreachable, {'h', 'i', 0});
  EngineRig rig(b, silentSong(16));
  EXPECT_EQ(rig.node(mono)->out[0], 0.25);
  EXPECT_EQ(rig.node(mono)->out[1], 0.25);
  EXPECT_EQ(rig.node(stereo)->out[0], 0.0);
  EXPECT_EQ(rig.node(stereo)->out[1], 0.0625);
  ASSERT_NE(rig.node(unreachable), nullptr);  // created by the attached block list
  EXPECT_STREQ(reinterpret_cast<const char*>(rig.node(unreachable)->extra), "hi");
  EXPECT_EQ(rig.node(unreachable)->input(0), rig.node(mono));
  EXPECT_EQ(rig.node(leaf)->params, rig.patch.words.data() + rig.patch.wordIndex(leaf) + 1);
  EXPECT_EQ(rig.node(leaf)->params[0], 7);
  EXPECT_EQ(rig.engine.sampleCounter, 1u);
}

// A Constant record in the node region passes the patch check (nothing
// reads its words as inputs), but it gets no input slots: instantiating its
// inputs once wrote them over the block list's links.
TEST(Graph, ConstantRecordAmongTheNodesKeepsTheBlockListIntact) {
  auto blocksWith = [](std::vector<int> inputs) {
    PatchBuilder b;
    PatchRef half = b.constant(0.5f);
    std::vector<PatchRef> nodes = {b.node(type::Neg, Scope::global, {half}), b.node(type::Neg, Scope::global, {half})};
    std::vector<PatchRef> refs;
    for (int k : inputs) refs.push_back(nodes[k]);
    PatchRef odd = b.node(type::Constant, Scope::global, refs);
    b.setRoot(type::Mul, {odd, half});
    EngineRig rig(b, silentSong(16));
    EXPECT_EQ(rig.node(odd)->inputCount, 0u);
    EXPECT_EQ(rig.node(nodes[0]), nullptr);  // reached only through the constant's words
    return liveBlockCount(rig.engine);
  };
  EXPECT_EQ(blocksWith({0, 1, 0}), blocksWith({}));
}

}  // namespace
}  // namespace dvz
