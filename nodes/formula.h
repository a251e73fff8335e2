// The programmable node: a small program, attached to the node, run every
// sample. Its tick is not built yet; the song language compiles the program.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Formula = 54;
}

}  // namespace dvz
