// Filters. Their ticks are not built yet: this header holds what the patch
// format and the song language already fix about them (type numbers and
// parameter fields), so the family file arriving later starts from it.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Biquad = 9, OnePole = 10, OneZero = 11, DcBlocker = 34, Equalizer = 37, Svf = 43, Formant = 57;
}

namespace biquad {
constexpr int paramWords = 1;
constexpr ParamBits kind{0, 4};      // 0 lowpass, 1 highpass, 2 bandpass, 7 low shelf, 8 high shelf
constexpr ParamBits square{6, 1};
constexpr ParamBits keytrack{7, 1};
constexpr ParamBits sections{8, 4};  // 2n sections, n = 0 meaning one
}

namespace svf {
constexpr int paramWords = 1;
constexpr ParamBits response{0, 4};  // 1 lowpass, 2 highpass, 3 notch, 4 bandpass, 9 peak
constexpr ParamBits square{6, 1};
constexpr ParamBits keytrack{7, 1};
constexpr ParamBits passes{8, 4};    // 2n passes, n = 0 meaning one
}

namespace formant {
constexpr int paramWords = 1;
constexpr ParamBits row{0, 16};  // vowel row of the formant table, 0-24
}

}  // namespace dvz
