// The constant pool K, the beat table and the shared math kernels. The
// kernels trade accuracy for speed, and their exact constants and order of
// operations are part of the sound, so nothing here may be "simplified".
#pragma once

#include <cstdint>

#include "engine/node.h"

namespace dvz {

constexpr int constantCount = 79;
// Read-only, shared by every engine in the process.
extern const StereoPair K[constantCount];
extern const float beatTable[33];
extern const StereoMask allOnes;

// Two multiplicative congruential generators modulo 2^32; lane B feeds the
// left half, lane A the right half.
struct RandomState {
  uint32_t laneA = 1;
  uint32_t laneB = 31337;
};

StereoPair nextRandom(RandomState& state);
StereoPair fastSin(StereoPair x);
StereoPair fastExp2(StereoPair x);
StereoPair fastLog2(StereoPair x);
StereoPair tempoSyncLength(StereoPair x, StereoPair songTempo);

// Truncating (on the render thread) conversion of both halves to int32.
void toInt32(StereoPair x, int32_t out[2]);

}  // namespace dvz
