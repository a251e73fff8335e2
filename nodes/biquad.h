// Biquad: second-order filter sections and the cutoff mapping shared with Svf. Its tick is not built yet: this header holds what the patch
// format and the song language already fix about it (type numbers and
// parameter fields), so the family file arriving later starts from it.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Biquad = 9;
}

namespace biquad {
constexpr int paramWords = 1;
constexpr ParamBits kind{0, 4};      // 0 lowpass, 1 highpass, 2 bandpass, 7 low shelf, 8 high shelf
constexpr ParamBits square{6, 1};
constexpr ParamBits keytrack{7, 1};
constexpr ParamBits sections{8, 4};  // 2n sections, n = 0 meaning one
}

}  // namespace dvz
