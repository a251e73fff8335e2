// Formant: five formants of a sung vowel. Type number, inputs and the
// parameter field. The coefficients and resonator states of every table row
// live in the buffer the first tick builds; `flag` marks it as built.
#pragma once

#include <string>

#include <cstddef>

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Formant = 57;
}

namespace formant {
constexpr int signal = 0, gain = 1, inputCount = 2;
constexpr int paramWords = 1;
constexpr ParamBits row{0, 16};  // vowel row of the formant table, 0-24
constexpr uint32_t rowCount = 25, formantsPerRow = 5;
constexpr size_t bufferBytes = 10000;  // 125 records of c0, c1, c2, y1, y2
}

void tickFormant(Engine&, Node&);
size_t formantBlockBytes(ConstantInputs);
std::string checkFormantParams(const uint16_t* params, size_t available, ConstantInputs);

}  // namespace dvz
