// Measuring a filter node the way a bench would: a sine in, the settled
// output's amplitude out, read by a DFT over a whole number of periods.
#pragma once

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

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

// Amplitude of the response to a unit sine at a whole number of Hz,
// projected over one second after one second of settling. `step` feeds one
// input sample and returns the output half being measured.
template <class Step>
double wholeHzGain(int hz, Step step) {
  constexpr int rate = 44100;
  std::vector<double> sine(2 * rate), cosine(2 * rate);
  for (int n = 0; n < 2 * rate; ++n) {
    sine[n] = std::sin(2 * std::numbers::pi * hz * (n % rate) / rate);
    cosine[n] = std::cos(2 * std::numbers::pi * hz * (n % rate) / rate);
  }
  double s = 0, c = 0;
  for (int n = 0; n < 2 * rate; ++n) {
    const double out = step(sine[n]);
    if (n >= rate) {
      s += out * sine[n];
      c += out * cosine[n];
    }
  }
  return std::hypot(s, c) * 2 / rate;
}

}  // namespace dvz::test
