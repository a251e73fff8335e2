#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "nodes/equalizer.h"
#include "tests/filter_response.h"
#include "tests/node_rig.h"

namespace dvz::test {
namespace {

constexpr int rate = 44100;

// d, a, b of the bands from the lowest (input band1) to the highest, as
// printed, widened from single precision.
const float bands[10][3] = {
    {0.9968815f, 0.0015591215f, 1.9968624f}, {0.9937725f, 0.0031133816f, 1.9936943f},
    {0.98748493f, 0.006257117f, 1.9871693f}, {0.9751282f, 0.012435943f, 1.973875f},
    {0.9508743f, 0.024562567f, 1.9459267f},  {0.90416336f, 0.04791844f, 1.8848686f},
    {0.81751347f, 0.09124315f, 1.7442226f},  {0.66840553f, 0.16579723f, 1.4047184f},
    {0.4485836f, 0.2757082f, 0.605175f},     {0.24198103f, 0.37900925f, -0.8084507f},
};

using Controls = std::array<double, 10>;

// |H| of 0.75 * sum of g_i a_i (1 - z^-2) / (1 - b_i z^-1 + d_i z^-2).
double analyticGain(const Controls& controls, double hz) {
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / rate), z2 = z1 * z1;
  std::complex<double> sum = 0;
  for (int i = 0; i < 10; ++i) {
    const double d = bands[i][0], a = bands[i][1], b = bands[i][2];
    const double weight = std::exp2((controls[i] - 0.75) * 128 / 6);
    sum += weight * a * (1.0 - z2) / (1.0 - b * z1 + d * z2);
  }
  return 0.75 * std::abs(sum);
}

// The node's gain at a whole number of Hz; the right half is fed the
// negated sine and must come out negated.
double measuredGain(const Controls& controls, int hz) {
  NodeRig rig("Equalizer");
  for (int i = 0; i < 10; ++i) rig.set(equalizer::firstBand + i, controls[i]);
  return wholeHzGain(hz, [&](double x) {
    rig.set(equalizer::signal, StereoPair{x, -x});
    const StereoPair out = rig.step();
    EXPECT_EQ(out[1], -out[0]);
    return out[0];
  });
}

Controls all(double v) {
  Controls c;
  c.fill(v);
  return c;
}
Controls with(Controls c, int band, double v) {
  c[band - 1] = v;
  return c;
}

TEST(DynamicsEqualizer, MeasuredResponseMatchesTheSumOfTheBandResonators) {
  struct Case {
    const char* what;
    Controls controls;
    std::vector<int> frequencies;
  };
  const Case cases[] = {
      {"all unity", all(0.75), {29, 117, 468, 1000, 1874, 5000, 7735, 17794}},
      {"468 Hz band halved", with(all(0.75), 5, 0.75 - 6.0 / 128), {234, 468, 936}},
      {"117 Hz band alone, +12", with(all(0.0), 3, 0.75 + 12.0 / 128), {58, 117, 234, 1874}},
      {"17.8 kHz band alone", with(all(0.0), 10, 0.75), {7735, 17794}},
      {"all at 0", all(0.0), {117, 1874}},
  };
  for (const Case& c : cases) {
    for (int hz : c.frequencies) {
      const double expected = analyticGain(c.controls, hz);
      EXPECT_NEAR(measuredGain(c.controls, hz), expected, 1e-4 * expected) << c.what << " at " << hz << " Hz";
    }
  }
}

TEST(DynamicsEqualizer, HalvingAControlHalvesItsBandAndZeroSilences) {
  // At a band's own centre its neighbours still add, so compare with the
  // band alone: the weight law itself, measured.
  const double alone = measuredGain(with(all(-1.0), 6, 0.75), 936);
  EXPECT_NEAR(measuredGain(with(all(-1.0), 6, 0.75 - 6.0 / 128), 936), alone / 2, 1e-4 * alone);
  EXPECT_NEAR(alone, 0.75, 0.05);  // each band peaks at about 1
  EXPECT_LT(measuredGain(all(-1.0), 936), 1e-10);
}

// All bands at unity: the 0.75 input scale and the overlap of neighbouring
// bands cancel, so the node passes 30 Hz - 10 kHz within about 1 dB and
// falls off at the edges (what the song language guide promises).
TEST(DynamicsEqualizer, AllAtUnityIsNearlyFlatFrom30HzTo10kHz) {
  struct Case {
    int hz;
    double lowDb, highDb;
  };
  const Case cases[] = {
      {20, -2.2, -1.7},  {30, -1.2, 1.0},   {43, -1.2, 1.0},   {58, -1.2, 1.0},    {170, -1.2, 1.0},
      {1000, -1.2, 1.0}, {2600, -1.2, 1.0}, {5500, -1.2, 1.0}, {10000, -1.2, 1.0}, {12000, -2.7, -2.2},
      {20000, -6.8, -6.3},
  };
  for (const Case& c : cases) {
    const double db = 20 * std::log10(measuredGain(all(0.75), c.hz));
    EXPECT_GE(db, c.lowDb) << c.hz << " Hz";
    EXPECT_LE(db, c.highDb) << c.hz << " Hz";
  }
}

TEST(DynamicsEqualizer, ConstantInputDecaysToZero) {
  NodeRig rig("Equalizer");
  for (int i = 0; i < 10; ++i) rig.set(equalizer::firstBand + i, 0.8);
  rig.set(equalizer::signal, StereoPair{1.0, -0.5});
  double early = 0;
  for (int n = 0; n < 4 * rate; ++n) {
    const StereoPair out = rig.step();
    if (n < 100) early = std::max(early, std::fabs(out[0]));
  }
  EXPECT_GT(early, 0.1);
  EXPECT_LT(std::fabs(rig.node->out[0]), 1e-9);
  EXPECT_LT(std::fabs(rig.node->out[1]), 1e-9);
}

// A fresh node's first tick is a control tick: its gains apply at once, and
// the first output is the impulse through every band's input coefficient.
TEST(DynamicsEqualizer, FirstTickWeightsTheImpulse) {
  NodeRig rig("Equalizer");
  for (int i = 0; i < 10; ++i) rig.set(equalizer::firstBand + i, 0.75);
  rig.set(equalizer::signal, 1.0);
  double sumA = 0;
  for (const auto& band : bands) sumA += band[1];
  EXPECT_NEAR(rig.step()[0], 0.75 * sumA, 1e-9);
}

TEST(DynamicsEqualizer, ControlChangesWaitForTheNextControlTick) {
  NodeRig steady("Equalizer"), changed("Equalizer");
  for (NodeRig* rig : {&steady, &changed})
    for (int i = 0; i < 10; ++i) rig->set(equalizer::firstBand + i, 0.75);
  for (int stamp = 1; stamp <= 17; ++stamp) {
    if (stamp == 6) changed.set(equalizer::firstBand + 3, 0.9);
    const double x = std::sin(stamp * 0.3);
    steady.set(equalizer::signal, x);
    changed.set(equalizer::signal, x);
    const double a = steady.step()[0], b = changed.step()[0];
    if (stamp < 17)
      ASSERT_EQ(a, b) << "stamp " << stamp;
    else
      EXPECT_NE(a, b);
  }
}

}  // namespace
}  // namespace dvz::test
