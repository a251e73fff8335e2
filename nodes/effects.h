// Shapers, stereo and dynamics processors. Their ticks are not built yet:
// this header holds what the patch format and the song language already fix
// about them (type numbers and parameter fields); split it along the family
// files when they arrive.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Distortion = 12, Pan = 13, Clip = 19, EnvelopeFollower = 23, Shaper = 30, StereoWidth = 31,
                   Compressor = 38;
}

namespace shaper {
constexpr int paramWords = 1;
constexpr ParamBits mode{0, 16};  // 0 saturate, 1 expand
}

}  // namespace dvz
