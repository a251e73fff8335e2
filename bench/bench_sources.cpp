// Per-sample cost of the voice sound sources, one node ticked on its own
// with held inputs, in the render thread's floating-point mode.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "nodes/voices.h"

namespace {

using namespace dvz;

void holdValue(Engine&, Node&) {}

struct Source {
  Engine engine;
  VoiceSlot voice{};
  std::vector<std::unique_ptr<Node>> inputs;
  std::unique_ptr<Node> node = std::make_unique<Node>();
  uint16_t params[2] = {0, 0};

  Source(uint32_t type, std::vector<double> inputValues, uint16_t param) {
    params[0] = param;
    node->tick = NodeTypeTable[type].tick;
    node->params = params;
    for (size_t k = 0; k < inputValues.size(); ++k) {
      inputs.push_back(std::make_unique<Node>());
      inputs.back()->tick = holdValue;
      inputs.back()->out = splat(inputValues[k]);
      node->inputs[k] = inputs.back().get();
    }
    voice.freq = splat(0.01);
    voice.gate = splat(1.0);
    engine.currentVoice = &voice;
    engine.songTempo = splat(110.0);
    engine.sampleCounter = 1;
  }
};

void run(benchmark::State& state, uint32_t type, std::vector<double> inputValues, uint16_t param) {
  RenderFpMode fpMode;
  Source source(type, std::move(inputValues), param);
  Node& node = *source.node;
  for (auto _ : state) {
    // Retrigger every 65536 samples so that an envelope keeps moving.
    source.voice.trigger = splat((source.engine.sampleCounter & 0xFFFF) == 1 ? 1.0 : 0.0);
    node.tick(source.engine, node);
    ++source.engine.sampleCounter;
    benchmark::DoNotOptimize(node.out);
  }
  state.SetItemsProcessed(state.iterations());
}

// Attack of 419 samples, then mostly decay until the next trigger.
void BM_Envelope(benchmark::State& state) { run(state, 5, {0.1, 0.5, 0.5, 0.5, 1.0}, 0); }
void BM_EnvelopeExponential(benchmark::State& state) { run(state, 5, {0.1, 0.5, 0.5, 0.5, 0.8}, 0xC0); }
// Pitch-tracked saw with 1 and 8 unison copies, and the other waveforms.
void BM_OscillatorSaw(benchmark::State& state) { run(state, 7, {0, 0, 0.5, 0, 0, 1}, 0x0801); }
void BM_OscillatorSaw8(benchmark::State& state) { run(state, 7, {0, 0, 0.5, 0, 0, 1}, 0x0F01); }
void BM_OscillatorSine(benchmark::State& state) { run(state, 7, {0, 0, 1, 0, 0, 1}, 0x0800); }
void BM_OscillatorPulse(benchmark::State& state) { run(state, 7, {0, 0, 0.3, 0, 0, 1}, 0x0802); }
void BM_OscillatorTriangles(benchmark::State& state) { run(state, 7, {0, 0.3, 0.4, 0, 0, 1}, 0x0805); }
void BM_OscillatorRandomGlide(benchmark::State& state) { run(state, 7, {0, 0, 1, 0, 0, 1}, 0x0808); }
void BM_Lfo(benchmark::State& state) { run(state, 6, {0.6, 0, 1, 1}, 0x0000); }
void BM_LfoTempoSynced(benchmark::State& state) { run(state, 6, {0.5, 0, 0.5, 1}, 0x0A01); }
void BM_NoiseWhite(benchmark::State& state) { run(state, 8, {0.0, 1}, 0); }
void BM_NoiseColoured(benchmark::State& state) { run(state, 8, {0.7, 1}, 0); }
void BM_RandomValue(benchmark::State& state) { run(state, 35, {1}, 0); }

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
