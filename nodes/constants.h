// Values from outside the node graph: the patch's pooled constants (type
// 64, in engine/node.h) and the song's controller slots.
#pragma once

#include <string>

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Controller = 29;
}

namespace controller {
constexpr int scale = 0, inputCount = 1;
constexpr int paramWords = 1;
// Together the two fields are the index into the engine's controller slots.
constexpr ParamBits slot{0, 7}, channel{7, 4};
}

void tickController(Engine&, Node&);
std::string checkControllerParams(const uint16_t* params, size_t available, ConstantInputs);

}  // namespace dvz
