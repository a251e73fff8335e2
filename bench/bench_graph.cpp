// Evaluation overhead of the graph: ns per frame of a chain of N arithmetic
// nodes pulled from the root, and of voices started and freed by a manager.
#include <benchmark/benchmark.h>

#include "engine/engine.h"
#include "nodes/arithmetic.h"
#include "nodes/voices.h"
#include "tools/authoring/patch_builder.h"

namespace {

using namespace dvz;

// Holds the patch and the song next to the engine initialised from them. Members are built in
// declaration order, so both exist before synthInit runs in the constructor body.
struct BuiltEngine {
  BuiltPatch patch;
  std::vector<uint8_t> song;
  Engine engine;
  explicit BuiltEngine(const PatchBuilder& b) : patch(b.build()), song(buildSongStream(120, 16, 16, {})) {
    synthInit(engine, song, patch.words, patch.indices);
    engine.songTempo = splat(120.0);
  }
  void frame() {
    // Slot 0 of the node table holds the root, so one tick of it is one frame of the whole graph.
    Node* root = engine.nodeTable[0];
    root->tick(engine, *root);
    ++engine.sampleCounter;
  }
};

void BM_ArithmeticChain(benchmark::State& state) {
  PatchBuilder b;
  PatchRef value = b.constant(0.25f);
  PatchRef step = b.constant(1.0f / 3.0f);
  // Nodes alternate Add (even i) and Mul (odd i), each fed the previous value and the constant
  // step.
  for (int64_t i = 0; i < state.range(0); ++i)
    value = b.node(i % 2 ? type::Mul : type::Add, Scope::global, {value, step});
  b.setRoot(type::Mul, {value, step});
  BuiltEngine e(b);
  RenderFpMode mode;
  for (auto _ : state) {
    e.frame();
    benchmark::DoNotOptimize(e.engine.nodeTable[0]->out);
  }
  // Counts iterations × (N + 1) nodes, the root Mul included, and inverts the rate to give time
  // per node. With N = 100, each frame ticks 101 nodes.
  state.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(state.iterations() * (state.range(0) + 1)),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ArithmeticChain)->Arg(10)->Arg(100)->Arg(1000);

// Eight notes struck and released over and over: allocation, instantiation
// and release of small voice graphs.
void BM_VoiceChurn(benchmark::State& state) {
  PatchBuilder b;
  PatchRef one = b.constant(1.0f);
  PatchRef signal = b.node(type::Mul, Scope::perVoice, {b.node(type::VoiceVelocity, Scope::perVoice, {one}), one});
  PatchRef voice = b.node(type::VoiceOut, Scope::perVoice, {signal, one, b.node(type::VoiceGate, Scope::perVoice, {one})});
  PatchRef zero = b.constant(0.0f);
  b.addVoiceManager(0, b.node(type::VoiceManager, Scope::global, {voice, zero, zero, zero},
                                {fieldBits(voiceManager::highKey, 127), 0}));
  BuiltEngine e(b);
  RenderFpMode mode;
  uint32_t frame = 0;
  // frame % 256 stays in step across the 32-bit wrap, since 256 divides 2^32.
  for (auto _ : state) {
    // Notes 60 to 67 go on at velocity 100 at the start of each 256-frame cycle and go off 128
    // frames later.
    if (frame % 256 == 0)
      for (uint8_t n = 60; n < 68; ++n) dispatchNote(e.engine, 0, n, 100, true);
    if (frame % 256 == 128)
      for (uint8_t n = 60; n < 68; ++n) dispatchNote(e.engine, 0, n, 0, false);
    e.frame();
    ++frame;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VoiceChurn);

}  // namespace
