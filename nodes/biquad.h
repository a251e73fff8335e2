// Biquad: cascaded second-order sections, and the cutoff mapping shared with
// Svf: type number, inputs, fields, state and entry points.
#pragma once

#include <string>

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Biquad = 9;
}

namespace biquad {
constexpr int signal = 0, cutoff = 1, resonance = 2, shelf = 3, inputCount = 4;
constexpr int paramWords = 1;
constexpr ParamBits kind{0, 4};      // 0 lowpass, 1 highpass, 2 bandpass, 7 low shelf, 8 high shelf
constexpr ParamBits square{6, 1};
constexpr ParamBits keytrack{7, 1};
constexpr ParamBits sections{8, 4};  // 2n sections, n = 0 meaning one
constexpr uint32_t lowpass = 0, highpass = 1, bandpass = 2, lowShelf = 7, highShelf = 8;
constexpr uint32_t largestSectionsField = 4;  // eight sections
constexpr int maxSections = 8;
}

// Sections of a Biquad or passes of an Svf: 2n, except that n = 0 is one.
constexpr int cascadeLength(uint32_t n) { return n == 0 ? 1 : static_cast<int>(2 * n); }

struct BiquadSection {
  StereoPair s1;  // first state of the transposed direct form II
  StereoPair s2;  // second state
};

struct BiquadState {
  StereoPair b0, b1, b2;  // numerator, already divided by a0
  StereoPair a0;          // leading denominator of the last control tick, undivided
  StereoPair a1, a2;      // denominator, already divided by a0
  uint32_t tickedInputs;  // inputs with a tick, found on the first tick
  BiquadSection section[biquad::maxSections];  // all share the one coefficient set; last, so
                                               // that a record can end after the ones it runs
};
// The state a Biquad with these parameter words keeps: the sections it runs.
size_t biquadStateBytes(const uint16_t* params);

// The normalised cutoff (1.0 is the Nyquist frequency) from the cutoff
// input's value and the square and keytrack bits of `paramValue`, which
// Biquad and Svf hold on the same bits. Called on control ticks only.
StereoPair mapCutoff(const Engine& engine, const Node& cutoffInput, uint32_t paramValue);

std::string checkBiquadParams(const uint16_t* params, size_t available, ConstantInputs);
void tickBiquad(Engine&, Node&);

}  // namespace dvz
