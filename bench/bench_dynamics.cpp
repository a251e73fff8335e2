// Per-sample cost of the equaliser, formant, compressor, shaper and stereo
// nodes, one node ticked on its own in the render thread's floating-point
// mode, fed a moving signal so that the dynamics stages switch.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/engine.h"
#include "nodes/formant.h"
#include "nodes/shapers.h"
#include "tests/node_rig.h"

namespace {

using namespace dvz;

// Input 0 is a triangle between -2 and 2; the others hold `amounts`. For
// the compressor input 1 (its side-chain) follows the signal too.
void run(benchmark::State& state, const char* typeName, std::vector<double> amounts, uint32_t param = 0,
         bool sidechain = false) {
  test::NodeRig rig(typeName, param);
  for (size_t k = 0; k < amounts.size(); ++k) rig.set(static_cast<int>(k) + 1, amounts[k]);
  Node& node = *rig.node;
  double x = 0, step = 0.001;
  for (auto _ : state) {
    x += step;
    if (x > 2 || x < -2) step = -step;
    rig.set(0, StereoPair{x, -0.5 * x});
    if (sidechain) rig.set(1, StereoPair{x, -0.5 * x});
    node.tick(rig.engine, node);
    ++rig.engine.sampleCounter;
    benchmark::DoNotOptimize(node.out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Equalizer(benchmark::State& state) {
  run(state, "Equalizer", {0.8, 0.78, 0.75, 0.7, 0.75, 0.72, 0.75, 0.76, 0.7, 0.65});
}
void BM_Formant(benchmark::State& state) { run(state, "Formant", {0.5}, 20); }
// Compression active about half of the time (threshold at amplitude 1).
void BM_Compressor(benchmark::State& state) { run(state, "Compressor", {0, 0.75, -0.25, 0.01, 0.1}, 0, true); }
void BM_Distortion(benchmark::State& state) { run(state, "Distortion", {0.7}); }
void BM_ShaperSaturate(benchmark::State& state) { run(state, "Shaper", {0.5}, shaper::saturate); }
void BM_ShaperExpand(benchmark::State& state) { run(state, "Shaper", {0.5}, shaper::expand); }
void BM_Clip(benchmark::State& state) { run(state, "Clip", {0.8}); }
void BM_Pan(benchmark::State& state) { run(state, "Pan", {0.3}); }
void BM_StereoWidth(benchmark::State& state) { run(state, "StereoWidth", {0.3}); }

BENCHMARK(BM_Equalizer);
BENCHMARK(BM_Formant);
BENCHMARK(BM_Compressor);
BENCHMARK(BM_Distortion);
BENCHMARK(BM_ShaperSaturate);
BENCHMARK(BM_ShaperExpand);
BENCHMARK(BM_Clip);
BENCHMARK(BM_Pan);
BENCHMARK(BM_StereoWidth);

}  // namespace
