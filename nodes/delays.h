// Delay lines and the reverberator. Their ticks are not built yet: this
// header holds what the patch format and the song language already fix
// about them (type numbers and parameter fields).
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t DelayAllpass = 32, FeedbackDelay = 33, Reverb = 36, Delay = 51;
}

// Delay, DelayAllpass and FeedbackDelay share the time unit field.
namespace delay {
constexpr int paramWords = 1;
constexpr ParamBits mode{0, 4};  // 0 tempo, 1 short, 2 medium, 3 long, 4 pitch, 5 periods, 6 samples
}
namespace feedbackDelay {
constexpr int paramWords = 1;
constexpr ParamBits mode = delay::mode;
constexpr ParamBits pingpong{7, 1};
}

}  // namespace dvz
