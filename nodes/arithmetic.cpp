// Stateless arithmetic and logic nodes: the glue of every patch. Operand
// orders are kept exactly as written (in1 * in0, in1 + in0, sums from the
// last input), because they decide rounding and which zero or NaN comes out.
#include "nodes/arithmetic.h"

#include <immintrin.h>

#include "engine/engine.h"

namespace dvz {
namespace {

StereoPair oneWhere(StereoMask mask) { return fromBits(bitsOf(K[7]) & mask); }

// The usual prologue followed by ticking inputs 0 .. count-1 in order.
bool tickInputsInOrder(Engine& engine, Node& node, int count) {
  if (!beginTick(engine, node)) return false;
  tickInputs(engine, node, count);
  return true;
}

}  // namespace

void tickMul(Engine& engine, Node& node) {
  if (tickInputsInOrder(engine, node, 2)) node.out = node.in(operand::b) * node.in(operand::a);
}

void tickSum(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  const std::span<Node* const> inputs = node.inputsLastFirst();
  for (Node* input : inputs) evaluate(engine, *input);
  // Cleared only after the inputs ran: a feedback path through this node
  // reads the previous sample's sum.
  StereoPair sum = splat(0.0);
  for (const Node* input : inputs) sum = input->out + sum;
  node.out = sum;
}

void tickDiv(Engine& engine, Node& node) {
  if (!tickInputsInOrder(engine, node, 2)) return;
  StereoMask nonZeroDivisor = node.in(operand::b) != splat(0.0);  // true for NaN, false for -0.0
  node.out = fromBits(bitsOf(node.in(operand::a) / node.in(operand::b)) & nonZeroDivisor);
}

void tickAdd(Engine& engine, Node& node) {
  if (tickInputsInOrder(engine, node, 2)) node.out = node.in(operand::b) + node.in(operand::a);
}

void tickSub(Engine& engine, Node& node) {
  if (tickInputsInOrder(engine, node, 2)) node.out = node.in(operand::a) - node.in(operand::b);
}

void tickMix(Engine& engine, Node& node) {
  if (!tickInputsInOrder(engine, node, mix::inputCount)) return;
  node.out = (node.in(mix::to) - node.in(mix::from)) * node.in(mix::amount) + node.in(mix::from);
}

void tickCompare(Engine& engine, Node& node) {
  if (!tickInputsInOrder(engine, node, 2)) return;
  const StereoPair& a = node.in(operand::a);
  const StereoPair& b = node.in(operand::b);
  StereoMask holds;
  switch (fieldOf(node.params[0], compare::mode)) {
    case 0: holds = b < a; break;
    case 1: holds = b <= a; break;
    case 2: holds = a == b; break;
    default: holds = a != b; break;  // mode 3; the patch check admits nothing else
  }
  node.out = oneWhere(holds);
}

std::string checkCompareParams(const uint16_t* params, size_t, ConstantInputs) {
  return params[0] > 3 ? "Compare mode is not 0-3" : "";
}

void tickGate(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInput(engine, node, gate::open);
  StereoMask open = node.in(gate::open) >= K[5];
  if (!anyLane(open)) {
    node.out = splat(0.0);  // the signal is not ticked: what only the gate feeds stands still
    return;
  }
  tickInput(engine, node, gate::signal);
  node.out = node.in(gate::signal);
}

void tickNeg(Engine& engine, Node& node) {
  if (tickInputsInOrder(engine, node, 1)) node.out = fromBits(bitsOf(node.in(operand::a)) ^ bitsOf(K[2]));
}

void tickSqrt(Engine& engine, Node& node) {
  if (!tickInputsInOrder(engine, node, 1)) return;
  StereoPair positive = maxPair(node.in(operand::a), splat(0.0));
  node.out = reinterpret_cast<StereoPair>(_mm_sqrt_pd(reinterpret_cast<__m128d>(positive)));
}

void tickMax(Engine& engine, Node& node) {
  if (tickInputsInOrder(engine, node, 2)) node.out = maxPair(node.in(operand::a), node.in(operand::b));
}

}  // namespace dvz
