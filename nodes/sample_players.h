// Sample players: the Sampler and the sample-derived wavetable oscillator.
// Their type numbers and parameter fields live in nodes/samples.h with the
// sample sources; this header adds inputs, state and ticks.
#pragma once

#include <string>

#include "engine/node.h"
#include "nodes/samples.h"

namespace dvz {

namespace sampler {
constexpr int source = 0, start = 1, pitch = 2, direction = 3, loopPointA = 4, loopPointB = 5, crossfade = 6,
              inputCount = 7;
}
namespace sampleWavetable {
constexpr int source = 0, scan = 1, pitch = 2, sizes = 3, counts = 4, inputCount = 5;
// Largest table (cycle length times cycle count) a node may ask for: 64 MiB
// of frames, and a build that stays well under a second.
constexpr double maxTableFrames = 4194304;
}

struct SamplerState {
  StereoPair start;      // start offset in frames, 0 .. L - 1
  StereoPair loopStart;  // lower loop point in frames
  StereoPair loopEnd;    // upper loop point in frames, >= loopStart
  StereoPair crossfade;  // loop crossfade in frames, at least 1
  StereoPair pitch;      // position increment per sample for forward play
  StereoPair position;   // play position relative to start
  StereoMask inLoop;     // all-ones per channel once it has been inside the loop with looping on
};

struct SampleWavetableState {
  StereoPair cycleLength;    // N, frames per cycle, both halves
  StereoPair cyclesBuilt;    // cycles in the table (a whole number)
  StereoPair step;           // table frames advanced per sample, fixed at the build
  StereoPair phase;          // position within the cycle, 0 .. N
  StereoPair smoothCounter;  // wrap smoother: samples of the held value left, 10 .. 0
  StereoPair held;           // wrap smoother: the output on the last wrap
};

// Linear interpolation in a source's frames at a position in [-L, 2L),
// wrapping around the sample's end. Never called on a sample of length 0.
StereoPair readSample(const Node& source, StereoPair position);

// The table size, in frames, that the sizes (in3) and counts (in4) inputs of
// a SampleWavetable ask for.
double wavetableFramesRequested(StereoPair sizes, StereoPair counts);

std::string checkSamplerParams(const uint16_t* params, size_t available, ConstantInputs);
std::string checkSampleWavetableParams(const uint16_t* params, size_t available, ConstantInputs constants);
void tickSampler(Engine&, Node&);
void tickSampleWavetable(Engine&, Node&);
size_t wavetableBlockBytes(ConstantInputs constants);

}  // namespace dvz
