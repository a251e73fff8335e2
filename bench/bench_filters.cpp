// Per-sample cost of the filter nodes, one node ticked on its own with a
// moving signal and held controls, in the render thread's floating-point
// mode. Coefficient work is included at its real rate (every 16 samples).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/engine.h"
#include "nodes/biquad.h"
#include "nodes/svf.h"
#include "tests/node_rig.h"

namespace {

using namespace dvz;

// Ticks one filter node alone per iteration. Controls go to inputs 1 onward, and input 0 gets a
// fresh random value each sample so the filter never settles. The sample counter advances as the
// render loop would.
void run(benchmark::State& state, const char* typeName, std::vector<double> controls, uint32_t param) {
  test::NodeRig filter(typeName, param);
  for (size_t k = 0; k < controls.size(); ++k) filter.set(static_cast<int>(k + 1), controls[k]);
  filter.voice.freq = splat(0.01);
  Node& node = *filter.node;
  RandomState random;
  for (auto _ : state) {
    // The input is set directly as the output value of the rig's input node.
    filter.inputs[0]->out = nextRandom(random);
    node.tick(filter.engine, node);
    ++filter.engine.sampleCounter;
    // Keeps the output observable so the compiler cannot drop the tick.
    benchmark::DoNotOptimize(node.out);
  }
  // One item per iteration, so the reported rate is samples per second.
  state.SetItemsProcessed(state.iterations());
}

// Both fields take the value 2 and are ORed into the type parameter of the benchmarks that use
// them.
constexpr uint32_t sections4 = fieldBits(biquad::sections, 2), passes4 = fieldBits(svf::passes, 2);

void BM_BiquadLowpass(benchmark::State& state) { run(state, "Biquad", {0.6, 0.1, 0.75}, biquad::lowpass); }
void BM_BiquadLowpass4(benchmark::State& state) { run(state, "Biquad", {0.6, 0.1, 0.75}, biquad::lowpass | sections4); }
void BM_BiquadHighShelf(benchmark::State& state) { run(state, "Biquad", {0.6, 0.0, 0.8}, biquad::highShelf); }
void BM_BiquadKeytrack(benchmark::State& state) {
  // Highpass with the keytrack field set to 1; of these benchmarks, only this one sets that field.
  run(state, "Biquad", {0.6, 0.1, 0.75}, biquad::highpass | fieldBits(biquad::keytrack, 1));
}
void BM_SvfLowpass(benchmark::State& state) { run(state, "Svf", {0.6, 0.5}, svf::addLow); }
void BM_SvfBandpass4(benchmark::State& state) { run(state, "Svf", {0.6, 0.5}, svf::addBand | passes4); }
void BM_OnePole(benchmark::State& state) { run(state, "OnePole", {0.9}, 0); }
void BM_OneZero(benchmark::State& state) { run(state, "OneZero", {0.5}, 0); }
void BM_DcBlocker(benchmark::State& state) { run(state, "DcBlocker", {0.995}, 0); }
void BM_EnvelopeFollower(benchmark::State& state) { run(state, "EnvelopeFollower", {0.05, 0.2}, 0); }

BENCHMARK(BM_BiquadLowpass);
BENCHMARK(BM_BiquadLowpass4);
BENCHMARK(BM_BiquadHighShelf);
BENCHMARK(BM_BiquadKeytrack);
BENCHMARK(BM_SvfLowpass);
BENCHMARK(BM_SvfBandpass4);
BENCHMARK(BM_OnePole);
BENCHMARK(BM_OneZero);
BENCHMARK(BM_DcBlocker);
BENCHMARK(BM_EnvelopeFollower);

}  // namespace
