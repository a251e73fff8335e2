// Stateless arithmetic and logic nodes: type numbers, inputs, fields and
// the functions the type table registers. Mul and Sum (types 0 and 2) are
// in engine/node.h, since the patch layout is built from them.
#pragma once

#include <string>

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t MulAlias = 15, Div = 16, Add = 17, Sub = 18, Mix = 20, SumAlias = 21, Compare = 25, Gate = 28,
                   Neg = 45, Sqrt = 46, Max = 48;
}

// Two-operand nodes (Mul, Div, Add, Sub, Compare, Max) and one-operand ones
// (Neg, Sqrt) read their operands from these inputs.
namespace operand {
constexpr int a = 0, b = 1;
}
namespace mix {
constexpr int from = 0, to = 1, amount = 2, inputCount = 3;
}
namespace gate {
constexpr int signal = 0, open = 1, inputCount = 2;
}
namespace compare {
constexpr int paramWords = 1;
constexpr ParamBits mode{0, 16};  // 0 a > b, 1 a >= b, 2 a == b, 3 a != b
}

void tickMul(Engine&, Node&);
void tickSum(Engine&, Node&);
void tickDiv(Engine&, Node&);
void tickAdd(Engine&, Node&);
void tickSub(Engine&, Node&);
void tickMix(Engine&, Node&);
void tickCompare(Engine&, Node&);
std::string checkCompareParams(const uint16_t* params, size_t available, ConstantInputs);
void tickGate(Engine&, Node&);
void tickNeg(Engine&, Node&);
void tickSqrt(Engine&, Node&);
void tickMax(Engine&, Node&);

}  // namespace dvz
