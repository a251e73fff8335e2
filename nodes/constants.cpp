// Values that come from outside the node graph: the song's controller
// slots. The patch's constants have no tick: createNode sets their value.
#include "nodes/constants.h"

#include "engine/engine.h"

namespace dvz {

std::string checkControllerParams(const uint16_t* params, size_t, ConstantInputs) {
  return params[0] >= controllerSlotCount ? "Controller slot index is not below 2048" : "";
}

// Controller: the channel's controller slot times the scale input, with no
// smoothing and no stamp test; the scale is read but not ticked.
void tickController(Engine& engine, Node& node) {
  // The whole first word (channel and slot fields together) indexes the slots.
  node.out = engine.controllerSlots[node.params[0]] * node.in(controller::scale);
}

}  // namespace dvz
