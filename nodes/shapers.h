// Shapers, clip and the stereo nodes. Its tick is not built yet: this header holds what the patch
// format and the song language already fix about it (type numbers and
// parameter fields), so the family file arriving later starts from it.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Distortion = 12, Pan = 13, Clip = 19, Shaper = 30, StereoWidth = 31;
}

namespace shaper {
constexpr int paramWords = 1;
constexpr ParamBits mode{0, 16};  // 0 saturate, 1 expand
}

}  // namespace dvz
