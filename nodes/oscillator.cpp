// The voice's tone source: up to eight unison copies of one naive (not
// band-limited) waveform, detuned against each other in alternating
// directions and spread by a tenth of a cycle each, summed and scaled.
// Both halves run the same formulas; every choice is a per-half select.
#include "nodes/oscillator.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/voice_slot.h"

namespace dvz {
namespace {

// Rising from 0 at u = 0 to 1 at u = w, falling back to 0 at u = 1. A
// standing phase with a shape of 0 or less makes both u and w zero: the
// triangle then starts at 0 as for any other width, rather than giving 0/0.
StereoPair skewedTriangle(StereoPair u, StereoPair w) {
  const StereoPair rising = select(u == 0, StereoPair{0, 0}, u / w);
  return select(u <= w, rising, (K[7] - u) / (K[7] - w));
}

}  // namespace

// ---------------------------------------------------------------------------
// waveformStep
// ---------------------------------------------------------------------------

namespace {

// The step for a waveform code; inlined where the code is a compile-time
// constant, so that an oscillator's tick carries only its own waveform.
[[gnu::always_inline]] inline StereoPair stepOf(Engine& engine, Node& node, uint32_t code, int n) {
  GeneratorState& s = node.as<GeneratorState>();
  UnisonVoice& copy = s.unison[n];
  StereoPair offset = node.in(oscillator::phase);
  const StereoPair shape = node.in(oscillator::shape);

  if (n > 0) {
    offset = offset + static_cast<double>(n) * K[20];
    // Odd copies run at increment * (1/K78, K78), even ones back at about
    // the plain increment: the products accumulate over one sample's copies.
    const StereoPair detune = K[78];
    const StereoPair detuneSwapped = __builtin_shufflevector(detune, detune, 1, 0);
    s.increment = s.increment * ((n & 1) ? detuneSwapped : detune);
  }

  const StereoPair x = offset + copy.phase;
  const StereoPair p = x - floorPair(x);
  const StereoMask wrapped = p < copy.lastFraction;
  node.flag = fromBits(wrapped);
  copy.lastFraction = p;

  const StereoPair step = s.fmStep + s.increment;
  copy.phase += step;

  // Keep the shape at least one step away from both ends of the period.
  const StereoPair width = maxPair(step, minPair(K[7] - step, shape));

  switch (code) {
    case waveform::sineBurst: {
      const StereoPair burstWidth = maxPair(step, minPair(K[7], shape));
      return select(p < burstWidth, fastSin(p / burstWidth * K[74]), StereoPair{0, 0});
    }
    case waveform::saw: {
      const StereoPair rising = p * K[8] - K[7];
      return select(K[5] <= width, rising, fromBits(bitsOf(rising) ^ bitsOf(K[2])));
    }
    case waveform::pulse:
      return select(p < width, K[7], K[3]);
    case waveform::trianglePair: {
      const StereoPair unshifted = p - offset;
      const StereoPair q = unshifted - floorPair(unshifted);
      return (skewedTriangle(q, width) * K[8] - K[7]) + (skewedTriangle(p, width) * K[8] - K[7]);
    }
    case waveform::randomGlide: {
      if (anyLane(wrapped)) {
        copy.randomFrom = select(wrapped, copy.randomTo, copy.randomFrom);
        const StereoPair r = nextRandom(engine.random);
        copy.randomTo = select(wrapped, r, copy.randomTo);
      }
      // Half-cosine ramp from 0 at p = 0 towards 1 at p = 1.
      const StereoPair ramp = (K[7] - fastSin(p * K[73] + K[75])) * K[5];
      const StereoPair glide = copy.randomFrom + ramp * (copy.randomTo - copy.randomFrom);
      return select(p < shape, glide, copy.randomTo);
    }
    default:
      // No waveform is defined for other codes: silence.
      return StereoPair{0, 0};
  }
}

}  // namespace

StereoPair waveformStep(Engine& engine, Node& node, uint32_t paramValue, int n) {
  return stepOf(engine, node, fieldOf(paramValue, oscillator::waveform), n);
}

// ---------------------------------------------------------------------------
// Oscillator
// ---------------------------------------------------------------------------

namespace {

constexpr int randomPhaseCopies = 5;

void controlOscillator(Engine& engine, Node& node, uint32_t paramValue) {
  GeneratorState& s = node.as<GeneratorState>();
  if (fieldOf(paramValue, oscillator::track)) {
    const StereoPair pitch = (node.in(oscillator::fine) * K[21] + node.in(oscillator::transpose)) * K[12] * K[23];
    s.increment = fastExp2(pitch) * engine.currentVoice->freq;
  } else {
    s.increment = StereoPair{0, 0};
  }
  if (allBitsZero(s.initialised)) {
    s.initialised = K[7];
    if (fieldOf(paramValue, oscillator::randomPhase)) {
      for (int k = 0; k < randomPhaseCopies; ++k) {
        const StereoPair r = nextRandom(engine.random);
        s.unison[k].randomTo = r;
        s.unison[k].phase = absPair(r);
      }
    }
  }
}

// One tick for each waveform, for one copy apart from several, and for
// inputs that are all constants (the usual oscillator, nothing to tick)
// apart from some that tick: none of these changes while the node lives.
template <uint32_t Code, bool OneCopy, bool TicksInputs>
void tickOscillatorOf(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  if (TicksInputs) tickInputs(engine, node, oscillator::inputCount);

  GeneratorState& s = node.as<GeneratorState>();
  const uint32_t paramValue = node.params[0];
  s.fmStep = node.in(oscillator::frequency) * K[5];
  if (isControlTick(node)) controlOscillator(engine, node, paramValue);

  const int lastCopy = OneCopy ? 0 : static_cast<int>(fieldOf(paramValue, oscillator::unison));
  const StereoPair increment = s.increment;
  StereoPair sum = {0, 0};
  for (int n = 0; n <= lastCopy; ++n) sum += stepOf(engine, node, Code, n);
  s.increment = increment;
  node.out = node.in(oscillator::gain) * sum;
}

template <bool OneCopy, bool TicksInputs>
TickFn oscillatorTickFor(uint32_t code) {
  switch (code) {
    case waveform::sineBurst: return tickOscillatorOf<waveform::sineBurst, OneCopy, TicksInputs>;
    case waveform::saw: return tickOscillatorOf<waveform::saw, OneCopy, TicksInputs>;
    case waveform::pulse: return tickOscillatorOf<waveform::pulse, OneCopy, TicksInputs>;
    case waveform::trianglePair: return tickOscillatorOf<waveform::trianglePair, OneCopy, TicksInputs>;
    case waveform::randomGlide: return tickOscillatorOf<waveform::randomGlide, OneCopy, TicksInputs>;
    default: return tickOscillatorOf<~0u, OneCopy, TicksInputs>;  // silence
  }
}

template <bool OneCopy>
TickFn oscillatorTickFor(uint32_t code, bool ticksInputs) {
  return ticksInputs ? oscillatorTickFor<OneCopy, true>(code) : oscillatorTickFor<OneCopy, false>(code);
}

}  // namespace

size_t oscillatorStateBytes(const uint16_t* params) {
  const int copies = static_cast<int>(fieldOf(params[0], oscillator::unison)) + 1;
  const int drawn = fieldOf(params[0], oscillator::randomPhase) ? randomPhaseCopies : 0;
  return generatorStateBytes(std::max(copies, drawn));
}

// The first tick puts the node's own tick in its place and runs it.
void tickOscillator(Engine& engine, Node& node) {
  const uint32_t paramValue = node.params[0];
  const uint32_t code = fieldOf(paramValue, oscillator::waveform);
  const bool ticksInputs = tickedInputs(node, oscillator::inputCount) != 0;
  node.tick = fieldOf(paramValue, oscillator::unison) == 0 ? oscillatorTickFor<true>(code, ticksInputs)
                                                           : oscillatorTickFor<false>(code, ticksInputs);
  node.tick(engine, node);
}

}  // namespace dvz
