// Per-sample cost of the delay lines, the reverb and a ten-opcode formula,
// and what a note-on costs when the voice graph holds a delay line.
//
// Note-on with a per-voice delay (BM_VoiceWithDelay: instantiate, 64
// samples, release; RelWithDebInfo on the 2-core build machine): with a
// fresh zero-filled four-second line (2.8 MB) per note-on a voice cost about
// 33 us; with the engine keeping the lines of ended voices and clearing
// only their written frames it costs about 1.3 us, most of it the 64
// samples. "fresh" is the old way, "kept" the engine's.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/engine.h"
#include "nodes/arithmetic.h"
#include "nodes/delays.h"
#include "nodes/formula.h"
#include "nodes/voices.h"
#include "tests/node_rig.h"
#include "tools/authoring/patch_builder.h"

namespace {

using namespace dvz;

void run(benchmark::State& state, test::NodeRig& rig, bool noiseInput) {
  Node& node = *rig.node;
  RandomState random;
  for (auto _ : state) {
    if (noiseInput) rig.set(0, nextRandom(random));
    node.tick(rig.engine, node);
    ++rig.engine.sampleCounter;
    benchmark::DoNotOptimize(node.out);
  }
  state.SetItemsProcessed(state.iterations());
}

void runType(benchmark::State& state, const char* typeName, uint32_t param, std::vector<double> inputs) {
  test::NodeRig rig(typeName, param);
  for (size_t k = 0; k < inputs.size(); ++k) rig.set(static_cast<int>(k), inputs[k]);
  rig.voice.freq = splat(0.01);
  rig.engine.songTempo = splat(110.0);
  run(state, rig, true);
}

constexpr uint32_t samples = fieldBits(delay::mode, delay::samplesMode);
constexpr uint32_t pitch = fieldBits(delay::mode, delay::pitchMode);
constexpr uint32_t pingpong = fieldBits(feedbackDelay::pingpong, 1);

void BM_Delay(benchmark::State& state) { runType(state, "Delay", samples, {0, 1000.5}); }
void BM_DelayAllpassPitch(benchmark::State& state) { runType(state, "DelayAllpass", pitch, {0, 0.5}); }
void BM_FeedbackDelay(benchmark::State& state) { runType(state, "FeedbackDelay", samples, {0, 12000.3, 0.6, 0.3, 0.4}); }
void BM_FeedbackDelayPingPong(benchmark::State& state) {
  runType(state, "FeedbackDelay", samples | pingpong, {0, 12000.3, 0.6, 0.3, 0.4});
}
void BM_Reverb(benchmark::State& state) { runType(state, "Reverb", 0, {0, 0.7, 0.8, 0.3, 0.3, 1}); }

// Ten opcodes, then the end: in0 in1 0.5 add min -0.7 max sq sin store.
void BM_Formula10(benchmark::State& state) {
  test::NodeRig rig("Formula");
  std::vector<uint8_t> program = {35, 36, 0, 0, 0, 0x3F, 1, 13, 0, 0x33, 0x33, 0xBF, 14, 26, 28, 0x60, 0x80};
  std::vector<uint16_t> words;
  for (size_t i = 0; i < program.size(); i += 2)
    words.push_back(static_cast<uint16_t>(program[i] | (i + 1 < program.size() ? program[i + 1] << 8 : 0)));
  rig.setParamWords(words);
  rig.set(1, 0.1);
  run(state, rig, true);
}

BENCHMARK(BM_Delay);
BENCHMARK(BM_DelayAllpassPitch);
BENCHMARK(BM_FeedbackDelay);
BENCHMARK(BM_FeedbackDelayPingPong);
BENCHMARK(BM_Reverb);
BENCHMARK(BM_Formula10);

// One voice's life: instantiate a voice graph holding a pitch-tuned Delay,
// play 64 samples, free it. Arg 0 ("fresh") drops the kept lines after each
// voice, so every note-on allocates and clears a new line; Arg 1 ("kept")
// is what the engine does.
void BM_VoiceWithDelay(benchmark::State& state) {
  const bool keep = state.range(0) != 0;
  PatchBuilder b;
  PatchRef one = b.constant(1.0f);
  PatchRef freq = b.node(type::VoiceFreq, Scope::perVoice, {one});
  PatchRef line = b.node(type::Delay, Scope::perVoice, {freq, b.constant(0.5f)}, {delay::pitchMode});
  PatchRef voice = b.node(type::VoiceOut, Scope::perVoice, {line, one, b.node(type::VoiceGate, Scope::perVoice, {one})});
  PatchRef zero = b.constant(0.0f);
  PatchRef manager = b.node(type::VoiceManager, Scope::global, {voice, zero, zero, zero},
                            {fieldBits(voiceManager::highKey, 127), 0});
  b.addVoiceManager(0, manager);
  BuiltPatch patch = b.build();
  std::vector<uint8_t> song = buildSongStream(120, 16, 16, {});
  Engine engine;
  synthInit(engine, song, patch.words, patch.indices);
  const uint32_t voiceRoot = patch.words[patch.wordIndex(manager) + 1];
  VoiceSlot slot{};
  slot.freq = splat(0.005);
  engine.currentVoice = &slot;
  RenderFpMode mode;
  for (auto _ : state) {
    ++engine.voiceSerial;
    Node* root = instantiate(engine, voiceRoot, perVoiceMode);
    for (int n = 0; n < 64; ++n) {
      root->tick(engine, *root);
      ++engine.sampleCounter;
    }
    freeVoiceGraph(engine, root);
    if (!keep) {
      for (const Engine::SpareBlock& spare : engine.spareBlocks) freeBlock(engine, spare.block);
      engine.spareBlocks.clear();
    }
  }
  state.SetLabel(keep ? "kept" : "fresh");
}
BENCHMARK(BM_VoiceWithDelay)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
