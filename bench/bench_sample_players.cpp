// Per-sample cost of the sample players, one node ticked on its own with
// held inputs, in the render thread's floating-point mode, over a one-second
// sample in a song sample slot; and the one-time wavetable build.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "nodes/sample_players.h"
#include "tests/node_rig.h"

namespace {

using namespace dvz;

constexpr int slot = 0;
constexpr size_t sampleFrames = 44100;

void fillSlot(Engine& engine) {
  auto* block = static_cast<StereoPair*>(allocBlock(engine, (sampleFrames + 1) * sizeof(StereoPair)));
  block[0] = splat(static_cast<double>(sampleFrames));
  for (size_t i = 0; i < sampleFrames; ++i) block[i + 1] = splat(std::sin(static_cast<double>(i) * 0.0627) * 0.5);
  engine.sampleSlots[slot] = block;
}

void run(benchmark::State& state, const char* typeName, std::vector<double> inputValues, uint32_t param) {
  test::NodeRig rig(typeName, param | fieldBits(sampleSource::slot, slot));
  fillSlot(rig.engine);
  for (size_t k = 0; k < inputValues.size(); ++k) rig.set(static_cast<int>(k), inputValues[k]);
  Node& node = *rig.node;
  const bool isSampler = node.type == type::Sampler;
  for (auto _ : state) {
    // Start the sampler over before it runs off the sample's end.
    if (isSampler && (rig.engine.sampleCounter & 0x3FFF) == 1) rig.state<SamplerState>().position = splat(0);
    node.tick(rig.engine, node);
    ++rig.engine.sampleCounter;
    benchmark::DoNotOptimize(node.out);
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr uint32_t loop = fieldBits(sampler::loop, 1);

// A fifth up; looped between 10% and 90% with a crossfade of a quarter of
// the loop, so that most samples read twice.
void BM_Sampler(benchmark::State& state) { run(state, "Sampler", {0, 0, 7.0 / 128, 0, 0, 1, 0}, 0); }
void BM_SamplerLooped(benchmark::State& state) { run(state, "Sampler", {0, 0, 7.0 / 128, 0, 0.1, 0.9, 0.5}, loop); }
// 64 zero-crossing cycles of 256 frames, scanned and smoothed.
void BM_SampleWavetable(benchmark::State& state) {
  run(state, "SampleWavetable", {0, 0.4, 0, 0.25, 64.0 / 1024}, fieldBits(sampleWavetable::smooth, 1));
}

// The first tick: cutting 64 cycles of 1024 frames out of the sample.
void BM_SampleWavetableBuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<test::NodeRig>("SampleWavetable", fieldBits(sampleSource::slot, slot));
    fillSlot(rig->engine);
    rig->set(sampleWavetable::sizes, 1.0);
    rig->set(sampleWavetable::counts, StereoPair{64.0 / 1024, 0});
    state.ResumeTiming();
    rig->node->tick(rig->engine, *rig->node);
    benchmark::DoNotOptimize(rig->node->sampleLength);
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Sampler);
BENCHMARK(BM_SamplerLooped);
BENCHMARK(BM_SampleWavetable);
BENCHMARK(BM_SampleWavetableBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
