// The voice's attack-decay-sustain-release generator: type number, inputs,
// fields and state.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Envelope = 5;
}

namespace envelope {
constexpr int attack = 0, decay = 1, sustain = 2, release = 3, gain = 4, inputCount = 5;
constexpr int paramWords = 1;
constexpr ParamBits exponential{6, 1};  // decay and release fall 60 dB over their time
constexpr ParamBits logGain{7, 1};      // gain input is a level, 0.75 unity
}

struct EnvelopeState {
  StereoPair stage;      // 0 idle, 0.5 attack, 1 decay, 2 sustain, 10 release
  StereoPair level;      // current value, 0 to 1
  StereoPair rate;       // linear step per sample of the current stage
  StereoPair expFactor;  // per-sample multiplier of an exponential decay or release
  StereoPair expLevel;   // exponential decay progress, 1 falling towards 0
  StereoPair gain;       // output scale, set on control ticks
  uint32_t tickedInputs; // inputs with a tick, found on the first tick
};

void tickEnvelope(Engine&, Node&);

}  // namespace dvz
