// Equalizer: the ten-band graphic equaliser. Its tick is not built yet: this header holds what the patch
// format and the song language already fix about it (type numbers and
// parameter fields), so the family file arriving later starts from it.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Equalizer = 37;
}

}  // namespace dvz
