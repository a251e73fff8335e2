// Svf: the state-variable filter: type number, inputs, fields and state.
#pragma once

#include <string>

#include "engine/node.h"
#include "nodes/biquad.h"

namespace dvz {

namespace type {
constexpr uint32_t Svf = 43;
}

namespace svf {
constexpr int signal = 0, cutoff = 1, resonance = 2, inputCount = 3;
constexpr int paramWords = 1;
constexpr ParamBits response{0, 4};  // 1 lowpass, 2 highpass, 3 notch, 4 bandpass, 9 peak
constexpr ParamBits square{6, 1};
constexpr ParamBits keytrack{7, 1};
constexpr ParamBits passes{8, 4};    // 2n passes, n = 0 meaning one
// Bits of the response: which outputs of a pass are summed into its result.
constexpr uint32_t addLow = 1, addHigh = 2, addBand = 4, subtractHigh = 8;
constexpr uint32_t largestPassesField = 3;  // six passes
constexpr int maxPasses = 6;
}
// mapCutoff reads the Biquad's bits for both types.
static_assert(svf::square.shift == biquad::square.shift && svf::keytrack.shift == biquad::keytrack.shift);

struct SvfPass {
  StereoPair low;   // low-pass integrator
  StereoPair high;  // high-pass value of the second update
  StereoPair band;  // band-pass integrator
};

struct SvfState {
  StereoPair f;  // frequency coefficient: mapCutoff of the last control tick
  StereoPair q;  // damping, 1 - resonance limited to 0 .. K[30]
  SvfPass pass[svf::maxPasses];  // all share f and q
};

std::string checkSvfParams(const uint16_t* params, size_t available, ConstantInputs);
void tickSvf(Engine&, Node&);

}  // namespace dvz
