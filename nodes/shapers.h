// Shapers, clip and the stereo nodes: type numbers, inputs, the Shaper's
// mode field and state.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Distortion = 12, Pan = 13, Clip = 19, Shaper = 30, StereoWidth = 31;
}

// All five read the signal and one amount.
namespace shapers {
constexpr int signal = 0, amount = 1, inputCount = 2;
}

namespace shaper {
constexpr int paramWords = 1;
constexpr ParamBits mode{0, 16};  // 0 saturate, 1 expand
constexpr uint32_t saturate = 0, expand = 1;
}

struct ShapingState {
  StereoPair k;  // curve coefficient: (k + 1) x / (k d + 1), 0 the identity
};

struct PanState {
  StereoPair gains;  // (sqrt(1 - right position), sqrt(left position))
};

void tickDistortion(Engine&, Node&);
void tickShaper(Engine&, Node&);
void tickClip(Engine&, Node&);
void tickPan(Engine&, Node&);
void tickStereoWidth(Engine&, Node&);

}  // namespace dvz
