// Measuring a filter node the way a bench would: a sine in, the settled
// output's amplitude out, read by a DFT over a whole number of periods.
#pragma once

#include <cmath>
#include <complex>
#include <numbers>

#include "tests/node_rig.h"

namespace dvz::test {

constexpr int dftLength = 4096;

// Gain of the node at k / dftLength cycles per sample, per half, after
// `settle` samples of the same sine (phase-continuous through the window).
inline StereoPair measuredGain(NodeRig& rig, int signalInput, int k, int settle = 3 * dftLength) {
  const double omega = 2 * std::numbers::pi * k / dftLength;
  for (int n = 0; n < settle; ++n) {
    rig.set(signalInput, std::sin(omega * n));
    rig.step();
  }
  std::complex<double> sum[2];
  for (int n = settle; n < settle + dftLength; ++n) {
    rig.set(signalInput, std::sin(omega * n));
    const StereoPair y = rig.step();
    const std::complex<double> e = std::polar(1.0, -omega * n);
    sum[0] += y[0] * e;
    sum[1] += y[1] * e;
  }
  return StereoPair{2 * std::abs(sum[0]) / dftLength, 2 * std::abs(sum[1]) / dftLength};
}

}  // namespace dvz::test
