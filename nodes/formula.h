// The programmable node: a small stack program stored in place of the
// node's parameter words, run every sample.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Formula = 54;
}

namespace formula {
constexpr int in0 = 0, in1 = 1, inputCount = 2;
constexpr int paramWords = 1;  // at least the word holding the end byte
constexpr int variableCount = 24;
constexpr size_t stackEntries = 19680;  // the work buffer, in StereoPairs
constexpr uint8_t opConstant = 0, opLoad = 64, opStore = 96, opEnd = 128;
}

struct FormulaState {
  StereoPair variables[formula::variableCount];  // 0 is the result, 1 the time t in seconds
};

void tickFormula(Engine&, Node&);

// Checks a program (the bytes from the node's first parameter word to the
// end of the node region) for what the tick relies on: known opcodes, a
// stack within 0 .. 19680 entries, an end byte. Returns "" when it is fine,
// else the problem naming its byte offset.
std::string checkFormulaProgram(std::span<const uint8_t> bytes);
// The patch check's entry: the program in the parameter words.
std::string checkFormulaParams(const uint16_t* params, size_t available, ConstantInputs);

}  // namespace dvz
