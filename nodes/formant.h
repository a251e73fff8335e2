// Formant: five formants of a sung vowel. Its tick is not built yet: this header holds what the patch
// format and the song language already fix about it (type numbers and
// parameter fields), so the family file arriving later starts from it.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Formant = 57;
}

namespace formant {
constexpr int paramWords = 1;
constexpr ParamBits row{0, 16};  // vowel row of the formant table, 0-24
}

}  // namespace dvz
