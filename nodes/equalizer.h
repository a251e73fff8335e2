// Equalizer: the ten-band graphic equaliser. Type number, inputs and state.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Equalizer = 37;
}

namespace equalizer {
constexpr int signal = 0, firstBand = 1, bandCount = 10, inputCount = 11;  // in1 lowest band .. in10 highest
}

// The band states live in the node's work buffer, band by band from the
// highest band: x1, x2, y1, y2 for each.
struct EqualizerState {
  StereoPair gain[equalizer::bandCount];  // linear weight of input band 1 + i, from the last control tick
};

void tickEqualizer(Engine&, Node&);

}  // namespace dvz
