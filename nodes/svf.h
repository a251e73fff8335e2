// Svf: the state-variable filter. Its tick is not built yet: this header holds what the patch
// format and the song language already fix about it (type numbers and
// parameter fields), so the family file arriving later starts from it.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Svf = 43;
}

namespace svf {
constexpr int paramWords = 1;
constexpr ParamBits response{0, 4};  // 1 lowpass, 2 highpass, 3 notch, 4 bandpass, 9 peak
constexpr ParamBits square{6, 1};
constexpr ParamBits keytrack{7, 1};
constexpr ParamBits passes{8, 4};    // 2n passes, n = 0 meaning one
}

}  // namespace dvz
