// Per-sample cost of the voice sound sources, one node ticked on its own
// with held inputs, in the render thread's floating-point mode.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "nodes/envelope.h"
#include "nodes/oscillator.h"
#include "tests/node_rig.h"

namespace {

using namespace dvz;

// Builds one node of the named type, holds its inputs at the given values by index, and ticks it
// once per benchmark iteration, so each reported item is one sample's cost.
void run(benchmark::State& state, const char* typeName, std::vector<double> inputValues, uint32_t param) {
  test::NodeRig source(typeName, param);
  for (size_t k = 0; k < inputValues.size(); ++k) source.set(static_cast<int>(k), inputValues[k]);
  source.voice.freq = splat(0.01);
  source.voice.gate = splat(1.0);
  // Held at 110 so that tempo-synced nodes have a non-zero tempo to follow; freq and gate stay
  // fixed too, and only the trigger changes.
  source.engine.songTempo = splat(110.0);
  Node& node = *source.node;
  for (auto _ : state) {
    // Retrigger every 65536 samples so that an envelope keeps moving.
    source.voice.trigger = splat((source.engine.sampleCounter & 0xFFFF) == 1 ? 1.0 : 0.0);
    node.tick(source.engine, node);
    // Without this step beginTick would find the node's stamp equal to sampleCounter after the
    // first tick and return early, timing an empty call.
    ++source.engine.sampleCounter;
    // Keeps the output live so that the tick is not optimised away.
    benchmark::DoNotOptimize(node.out);
  }
  // One item per tick, so the report reads as samples per second.
  state.SetItemsProcessed(state.iterations());
}

constexpr uint32_t exponential = fieldBits(envelope::exponential, 1), logGain = fieldBits(envelope::logGain, 1);
constexpr uint32_t track = fieldBits(oscillator::track, 1);
// The unison field holds the copy count minus one: 7 gives the eight copies of BM_OscillatorSaw8.
constexpr uint32_t unison8 = fieldBits(oscillator::unison, 7);

// Attack of 419 samples, then mostly decay until the next trigger.
void BM_Envelope(benchmark::State& state) { run(state, "Envelope", {0.1, 0.5, 0.5, 0.5, 1.0}, 0); }
void BM_EnvelopeExponential(benchmark::State& state) { run(state, "Envelope", {0.1, 0.5, 0.5, 0.5, 0.8}, exponential | logGain); }
// Pitch-tracked saw with 1 and 8 unison copies, and the other waveforms.
void BM_OscillatorSaw(benchmark::State& state) { run(state, "Oscillator", {0, 0, 0.5, 0, 0, 1}, waveform::saw | track); }
void BM_OscillatorSaw8(benchmark::State& state) { run(state, "Oscillator", {0, 0, 0.5, 0, 0, 1}, waveform::saw | track | unison8); }
void BM_OscillatorSine(benchmark::State& state) { run(state, "Oscillator", {0, 0, 1, 0, 0, 1}, waveform::sineBurst | track); }
void BM_OscillatorPulse(benchmark::State& state) { run(state, "Oscillator", {0, 0, 0.3, 0, 0, 1}, waveform::pulse | track); }
void BM_OscillatorTriangles(benchmark::State& state) { run(state, "Oscillator", {0, 0.3, 0.4, 0, 0, 1}, waveform::trianglePair | track); }
void BM_OscillatorRandomGlide(benchmark::State& state) { run(state, "Oscillator", {0, 0, 1, 0, 0, 1}, waveform::randomGlide | track); }
void BM_Lfo(benchmark::State& state) { run(state, "Lfo", {0.6, 0, 1, 1}, waveform::sineBurst); }
// Bipolar saw with the sync bit set, so its rate follows the 110 tempo held in run.
void BM_LfoTempoSynced(benchmark::State& state) {
  run(state, "Lfo", {0.5, 0, 0.5, 1}, waveform::saw | fieldBits(lfo::bipolar, 1) | fieldBits(lfo::sync, 1));
}
void BM_NoiseWhite(benchmark::State& state) { run(state, "Noise", {0.0, 1}, 0); }
// Differs from BM_NoiseWhite only in its first input, 0.7 instead of 0.
void BM_NoiseColoured(benchmark::State& state) { run(state, "Noise", {0.7, 1}, 0); }
void BM_RandomValue(benchmark::State& state) { run(state, "RandomValue", {1}, 0); }

BENCHMARK(BM_Envelope);
BENCHMARK(BM_EnvelopeExponential);
BENCHMARK(BM_OscillatorSaw);
BENCHMARK(BM_OscillatorSaw8);
BENCHMARK(BM_OscillatorSine);
BENCHMARK(BM_OscillatorPulse);
BENCHMARK(BM_OscillatorTriangles);
BENCHMARK(BM_OscillatorRandomGlide);
BENCHMARK(BM_Lfo);
BENCHMARK(BM_LfoTempoSynced);
BENCHMARK(BM_NoiseWhite);
BENCHMARK(BM_NoiseColoured);
BENCHMARK(BM_RandomValue);

}  // namespace
