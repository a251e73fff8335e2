// Cascaded second-order sections in transposed direct form II with the
// well-known cookbook coefficients (low-pass, high-pass, band-pass with peak
// gain Q, low and high shelf), evaluated with the engine's fast sine and
// power-of-two kernels on control ticks. All sections share one coefficient
// set. Also mapCutoff, which Svf shares: exponential, square-law or
// key-tracked cutoff.
#include "nodes/biquad.h"

#include <smmintrin.h>

#include "engine/engine.h"

namespace dvz {

// ---------------------------------------------------------------------------
// mapCutoff
// ---------------------------------------------------------------------------

StereoPair mapCutoff(const Engine& engine, const Node& cutoffInput, uint32_t paramValue) {
  // The voice's pitch in cycles per sample, twice, is the same pitch as a
  // fraction of Nyquist. A global node reads whichever voice was evaluated
  // last (the all-zero idle voice before any), as a tracking Oscillator does.
  if (fieldOf(paramValue, biquad::keytrack)) return engine.currentVoice->freq * K[8];
  const StereoPair x = cutoffInput.out;
  if (fieldOf(paramValue, biquad::square)) return clampPair(x * x, StereoPair{0, 0}, K[30]);
  // 2^(10x - 10): 0.1 per octave, no lower limit.
  return minPair(K[7] / fastExp2((K[7] - x) * K[15]), K[30]);
}

// ---------------------------------------------------------------------------
// Biquad
// ---------------------------------------------------------------------------

namespace {

StereoPair squareRoot(StereoPair x) { return reinterpret_cast<StereoPair>(_mm_sqrt_pd(reinterpret_cast<__m128d>(x))); }

struct Coefficients {
  StereoPair b0, b1, b2, a0, a1, a2;
};

// Kinds without a response leave the coefficients as they are: zero in a
// node whose kind never changes, so it outputs silence rather than the NaNs
// a division by the zero a0 would give.
bool designFor(uint32_t kind, StereoPair sn, StereoPair cs, StereoPair q, StereoPair shelfInput, Coefficients& c) {
  const StereoPair alpha = sn / (q + q);
  switch (kind) {
    case biquad::lowpass:
    case biquad::highpass:
    case biquad::bandpass:
      c.a0 = alpha + K[7];
      c.a1 = -(cs + cs);
      c.a2 = K[7] - alpha;
      if (kind == biquad::lowpass) {
        c.b0 = (K[7] - cs) * K[5];
        c.b1 = K[7] - cs;
        c.b2 = (K[7] - cs) * K[5];
      } else if (kind == biquad::highpass) {
        c.b0 = (K[7] + cs) * K[5];
        c.b1 = -(K[7] + cs);
        c.b2 = (K[7] + cs) * K[5];
      } else {
        c.b0 = sn * K[5];
        c.b1 = StereoPair{0, 0};
        c.b2 = -(sn * K[5]);
      }
      return true;
    case biquad::lowShelf:
    case biquad::highShelf: {
      // A is the square root of the shelf's linear gain: 2^((in3 - 0.75) * 64 / 6).
      const StereoPair a = fastExp2((shelfInput - K[6]) * K[5] * K[12] / K[14]);
      const StereoPair s = squareRoot(a) * sn / q;
      const StereoPair aPlus = a + K[7];
      const StereoPair aMinus = a - K[7];
      const StereoPair twoA = K[8] * a;
      if (kind == biquad::lowShelf) {
        c.b0 = a * (aPlus - aMinus * cs + s);
        c.b1 = twoA * (aMinus - aPlus * cs);
        c.b2 = a * (aPlus - aMinus * cs - s);
        c.a0 = aPlus + aMinus * cs + s;
        c.a1 = -(K[8] * (aMinus + aPlus * cs));
        c.a2 = aPlus + aMinus * cs - s;
      } else {
        c.b0 = a * (aPlus + aMinus * cs + s);
        c.b1 = -twoA * (aMinus + aPlus * cs);
        c.b2 = a * (aPlus + aMinus * cs - s);
        c.a0 = aPlus - aMinus * cs + s;
        c.a1 = K[8] * (aMinus - aPlus * cs);
        c.a2 = aPlus - aMinus * cs - s;
      }
      return true;
    }
    default:
      return false;
  }
}

void controlBiquad(const Engine& engine, Node& node, uint32_t paramValue) {
  BiquadState& st = node.as<BiquadState>();
  const StereoPair w = mapCutoff(engine, *node.input(biquad::cutoff), paramValue);
  const StereoPair omega = w * K[73];
  const StereoPair sn = fastSin(omega);
  const StereoPair cs = fastSin(omega + K[75]);
  const StereoPair q = fastExp2(node.in(biquad::resonance) * K[15]);
  Coefficients c;
  if (!designFor(fieldOf(paramValue, biquad::kind), sn, cs, q, node.in(biquad::shelf), c)) return;
  const StereoPair g = K[7] / c.a0;
  st.b0 = c.b0 * g;
  st.b1 = c.b1 * g;
  st.b2 = c.b2 * g;
  st.a0 = c.a0;
  st.a1 = c.a1 * g;
  st.a2 = c.a2 * g;
}

}  // namespace

std::string checkBiquadParams(const uint16_t* params, size_t, ConstantInputs) {
  return fieldOf(params[0], biquad::sections) > biquad::largestSectionsField
             ? "Biquad sections field is above 4 (at most eight sections)"
             : "";
}

size_t biquadStateBytes(const uint16_t* params) {
  return offsetof(BiquadState, section) + cascadeLength(fieldOf(params[0], biquad::sections)) * sizeof(BiquadSection);
}

namespace {

// One tick for a single section apart from a cascade, since the section
// count never changes while the node lives.
template <bool OneSection>
void tickBiquadEachSample(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  BiquadState& st = node.as<BiquadState>();
  tickInputsIn(engine, node, st.tickedInputs);

  const uint32_t paramValue = node.params[0];
  if (isControlTick(node)) controlBiquad(engine, node, paramValue);

  const int count = OneSection ? 1 : cascadeLength(fieldOf(paramValue, biquad::sections));
  StereoPair x = node.in(biquad::signal);
  StereoPair y = x;
  for (int k = 0; k < count; ++k) {
    BiquadSection& sec = st.section[k];
    y = st.b0 * x + sec.s1;
    sec.s1 = st.b1 * x - st.a1 * y + sec.s2;
    sec.s2 = st.b2 * x - st.a2 * y;
    x = y;
  }
  node.out = y;
}

}  // namespace

// The first tick finds the inputs to tick, puts the tick for them and the
// node's section count in its place and runs it.
void tickBiquad(Engine& engine, Node& node) {
  node.as<BiquadState>().tickedInputs = tickedInputs(node, biquad::inputCount);
  const bool oneSection = cascadeLength(fieldOf(node.params[0], biquad::sections)) == 1;
  node.tick = oneSection ? tickBiquadEachSample<true> : tickBiquadEachSample<false>;
  node.tick(engine, node);
}

}  // namespace dvz
