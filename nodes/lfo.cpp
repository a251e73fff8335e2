// The low-frequency modulator: one copy of the oscillator's phase generator,
// with a free fifth-power rate scale or a rate locked to the song tempo, and
// an optional shift into a unipolar range.
#include "nodes/oscillator.h"

namespace dvz {

// ---------------------------------------------------------------------------
// Lfo (type 6)
// in0 rate, in1 phase offset, in2 shape, in3 amount; one parameter word:
// waveform (bits 0-7), negative unipolar (bit 8), bipolar (bit 9),
// tempo-synced rate (bit 11).
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t negativeRange = 0x100;
constexpr uint32_t bipolar = 0x200;
constexpr uint32_t tempoSynced = 0x800;

void controlLfo(Engine& engine, Node& node, uint32_t paramValue) {
  GeneratorState& s = node.as<GeneratorState>();
  const StereoPair rate = node.in(0);
  if (paramValue & tempoSynced) {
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
  tickInputs(engine, node, 4);

  const uint32_t paramValue = node.params[0];
  if (isControlTick(node)) controlLfo(engine, node, paramValue);

  const StereoPair v = waveformStep(engine, node, paramValue, 0);
  StereoPair mapped = v;
  if (!(paramValue & bipolar)) mapped = (v + ((paramValue & negativeRange) ? K[3] : K[7])) * K[5];
  node.out = node.in(3) * mapped;
}

}  // namespace dvz
