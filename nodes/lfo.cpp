// The low-frequency modulator: one copy of the oscillator's phase generator,
// with a free fifth-power rate scale or a rate locked to the song tempo, and
// an optional shift into a unipolar range.
#include "nodes/oscillator.h"

#include "engine/engine.h"

namespace dvz {

namespace {

void controlLfo(Engine& engine, Node& node, uint32_t paramValue) {
  GeneratorState& s = node.as<GeneratorState>();
  const StereoPair rate = node.in(lfo::rate);
  if (fieldOf(paramValue, lfo::sync)) {
    // 0.5 is one cycle per beat; each 1/128 above or below is a semitone.
    const StereoPair semitones = (rate - K[5]) * K[12] * K[23];
    s.increment = fastExp2(semitones) * engine.songTempo / (K[16] * K[24]);
  } else {
    const StereoPair r = maxPair(rate, StereoPair{0, 0});
    s.increment = r * r * r * r * r * K[22];
  }
  if (allBitsZero(s.initialised)) {
    // Drawn whatever the waveform: every Lfo shifts the random sequence once.
    s.initialised = K[7];
    s.unison[0].randomTo = nextRandom(engine.random);
  }
}

}  // namespace

void tickLfo(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, lfo::inputCount);

  const uint32_t paramValue = node.params[0];
  if (isControlTick(node)) controlLfo(engine, node, paramValue);

  const StereoPair v = waveformStep(engine, node, paramValue, 0);
  StereoPair mapped = v;
  if (!fieldOf(paramValue, lfo::bipolar)) mapped = (v + (fieldOf(paramValue, lfo::negative) ? K[3] : K[7])) * K[5];
  node.out = node.in(lfo::amount) * mapped;
}

}  // namespace dvz
