// The phase generator shared by the Oscillator and the Lfo: one phase
// accumulator per unison copy and the five waveforms computed from it.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace dvz {

struct UnisonVoice {
  StereoPair phase;         // accumulated cycles, never wrapped
  StereoPair lastFraction;  // fractional phase of the previous sample, for wrap detection
  StereoPair randomFrom;    // random glide: value glided from
  StereoPair randomTo;      // random glide: value glided to
};

constexpr int maxUnison = 8;

struct GeneratorState {
  StereoPair increment;              // cycles per sample, set on control ticks
  StereoPair fmStep;                 // per-sample increment from the oscillator's in0 (0 in an Lfo)
  UnisonVoice unison[maxUnison];     // one phase per unison copy
  StereoPair initialised;            // 0 until the first control tick, then 1.0
};

// Waveform codes in the low byte of the parameter value.
namespace waveform {
constexpr uint32_t sineBurst = 0, saw = 1, pulse = 2, trianglePair = 5, randomGlide = 8;
}

// One sample of unison copy n. Reads inputs 1 (phase offset) and 2 (shape),
// already ticked by the caller; for n > 0 it detunes `increment` in place,
// which the caller restores after the last copy. Sets the node's flag to the
// copy's wrap mask.
StereoPair waveformStep(Engine& engine, Node& node, uint32_t paramValue, int n);

}  // namespace dvz
