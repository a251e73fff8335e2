// Compressor: feed-forward compression and downward expansion in a
// logarithmic level domain. Type number, inputs and state.
#pragma once

#include "engine/node.h"

namespace dvz {

namespace type {
constexpr uint32_t Compressor = 38;
}

namespace compressor {
constexpr int signal = 0, sidechain = 1, threshold = 2, ratio = 3, attack = 4, release = 5, inputCount = 6;
}

// Levels are 6 * log2(amplitude): 6 units double the amplitude.
struct CompressorState {
  StereoPair attackCoeff;   // 0.01^(1/N) for an attack of N samples
  StereoPair releaseCoeff;  // the same for the release, N ten times longer
  StereoPair slope;         // r = 2^(6 * ratio input)
  StereoPair threshold;     // T = (threshold input - 0.75) * 128 level units
  StereoPair envelope;      // smoothed side-chain level
};

// 6 * log2(|out| + 1e-5) of a node: silence reads as about -99.7.
StereoPair logLevel(const Node& node);
void tickCompressor(Engine&, Node&);

}  // namespace dvz
