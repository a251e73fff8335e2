// The phase-generator family, Oscillator and Lfo: type numbers, inputs,
// fields, the generator state they share (one phase accumulator per unison
// copy) and the step computing the five waveforms from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Lfo = 6, Oscillator = 7;
}

// Waveform codes, the value of either type's waveform field.
namespace waveform {
constexpr uint32_t sineBurst = 0, saw = 1, pulse = 2, trianglePair = 5, randomGlide = 8;
}

namespace oscillator {
constexpr int frequency = 0, phase = 1, shape = 2, transpose = 3, fine = 4, gain = 5, inputCount = 6;
constexpr int paramWords = 1;
constexpr ParamBits waveform{0, 8};
constexpr ParamBits unison{8, 3};        // extra unison copies
constexpr ParamBits track{11, 1};        // pitch follows the voice
constexpr ParamBits randomPhase{12, 1};  // random start phases
}

namespace lfo {
constexpr int rate = 0, phase = 1, shape = 2, amount = 3, inputCount = 4;
constexpr int paramWords = 1;
constexpr ParamBits waveform = oscillator::waveform;
constexpr ParamBits negative{8, 1};  // unipolar range below zero
constexpr ParamBits bipolar{9, 1};
constexpr ParamBits sync{11, 1};     // rate locked to the song tempo
}

struct UnisonVoice {
  StereoPair phase;         // accumulated cycles, never wrapped
  StereoPair lastFraction;  // fractional phase of the previous sample, for wrap detection
  StereoPair randomFrom;    // random glide: value glided from
  StereoPair randomTo;      // random glide: value glided to
};

constexpr int maxUnison = 8;

// The copies come last, so that a node's record can end after the copies
// it plays (generatorStateBytes).
struct GeneratorState {
  StereoPair increment;              // cycles per sample, set on control ticks
  StereoPair fmStep;                 // per-sample increment from the oscillator's in0 (0 in an Lfo)
  StereoPair initialised;            // 0 until the first control tick, then 1.0
  UnisonVoice unison[maxUnison];     // one phase per unison copy
};
static_assert(sizeof(GeneratorState) == maxStateBytes, "the largest state sets the bound every state is checked against");

// The part of GeneratorState that holds the first `copies` unison copies.
constexpr uint16_t generatorStateBytes(int copies) {
  return static_cast<uint16_t>(offsetof(GeneratorState, unison) + copies * sizeof(UnisonVoice));
}
// The state an Oscillator with these parameter words keeps: the copies it
// plays, and those its random start phases are drawn into.
size_t oscillatorStateBytes(const uint16_t* params);

// One sample of unison copy n. Reads the phase and shape inputs (1 and 2 in
// both types), already ticked by the caller; for n > 0 it detunes
// `increment` in place, which the caller restores after the last copy.
// Sets the node's flag to the copy's wrap mask.
StereoPair waveformStep(Engine& engine, Node& node, uint32_t paramValue, int n);
static_assert(lfo::phase == oscillator::phase && lfo::shape == oscillator::shape);

void tickOscillator(Engine&, Node&);
void tickLfo(Engine&, Node&);

}  // namespace dvz
