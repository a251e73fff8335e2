// First-order filters: one-pole, one-zero, DC blocker and envelope follower:
// type numbers, inputs and state.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t OnePole = 10, OneZero = 11, EnvelopeFollower = 23, DcBlocker = 34;
}

namespace onePole {
constexpr int signal = 0, pole = 1, inputCount = 2;
}
namespace oneZero {
constexpr int signal = 0, zero = 1, inputCount = 2;
}
namespace dcBlocker {
constexpr int signal = 0, radius = 1, inputCount = 2;
}
namespace envelopeFollower {
constexpr int signal = 0, attack = 1, release = 2, inputCount = 3;
}

struct OnePoleState {
  StereoPair k1;  // 1 - |p|, weight of the input
  StereoPair k2;  // p, weight of the last output, which is the node's out
};

struct OneZeroState {
  StereoPair k1;     // 1 / (|z| + 1), weight of the input
  StereoPair k2;     // -z * k1, weight of the last input
  StereoPair xPrev;  // last input
};

struct DcBlockerState {
  StereoPair xPrev;  // last input; the last output is the node's out
};

struct EnvelopeFollowerState {
  StereoPair attackRate;   // 0.01^(1/T) while rising, T the attack in samples
  StereoPair releaseRate;  // 0.01^(1/T) while falling, T the release in samples
};

void tickOnePole(Engine&, Node&);
void tickOneZero(Engine&, Node&);
void tickDcBlocker(Engine&, Node&);
void tickEnvelopeFollower(Engine&, Node&);

}  // namespace dvz
