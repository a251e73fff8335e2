// Random sources: type numbers, inputs and state.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Noise = 8, RandomValue = 35;
}

namespace noise {
constexpr int colour = 0, gain = 1, inputCount = 2;
}
namespace randomValue {
constexpr int scale = 0, inputCount = 1;
}

struct NoiseState {
  StereoPair pinkState[3];  // b0, b1, b2: the pink filter's one-pole states
  StereoPair walk;          // random-walk value, kept within -1..1
};

void tickNoise(Engine&, Node&);
void tickRandomValue(Engine&, Node&);

}  // namespace dvz
