// Values that come from outside the node graph: the patch's constants and
// the song's controller slots.
#include "nodes/constants.h"

#include "engine/engine.h"

namespace dvz {

// Constant: its value is set at creation and nothing is evaluated.
void tickConstant(Engine&, Node&) {}

const char* checkControllerParams(const uint16_t* params, size_t) {
  return params[0] >= controllerSlotCount ? "Controller slot index is not below 2048" : nullptr;
}

// Controller: the channel's controller slot times in0, with no smoothing and
// no stamp test; in0 is read but not ticked.
void tickController(Engine& engine, Node& node) {
  node.out = engine.controllerSlots[node.params[0]] * node.in(0);
}

}  // namespace dvz
