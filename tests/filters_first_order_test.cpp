/*
 * Tests for the first-order filter nodes: one-pole, one-zero, DC blocker and envelope follower.
 * Each test builds a NodeRig from the node's type name, sets inputs by index (0 is the signal and
 * 1 the coefficient for the one-pole and one-zero), and steps one sample at a time, reading the
 * output. Coefficients are read only at control ticks, every 16 stamps from stamp 1 (1, 17, 33,
 * 49). An input change therefore takes effect at the next tick, and a node first stepped between
 * ticks runs with zero coefficients until then.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "nodes/first_order.h"
#include "tests/filter_response.h"

namespace dvz::test {
namespace {

// Settled gain for a constant (DC) and for +1, -1, ... (Nyquist).
struct EdgeGains {
  // Both gains are taken from the left half after settling; nyquist is a magnitude, never
  // negative.
  double dc, nyquist;
};

// Runs two rigs side by side for 4000 samples, one fed a constant 1 and one fed 1, -1, 1, and so
// on. The abs is needed because the settled Nyquist output's sign depends on whether the last
// input was +1 or -1.
EdgeGains edgeGains(const char* typeName, double coefficient) {
  NodeRig dc(typeName), nyquist(typeName);
  dc.set(1, coefficient);
  nyquist.set(1, coefficient);
  dc.set(0, 1.0);
  for (int n = 0; n < 4000; ++n) {
    dc.step();
    nyquist.set(0, n % 2 ? -1.0 : 1.0);
    nyquist.step();
  }
  return {dc.node->out[0], std::abs(nyquist.node->out[0])};
}

// One-pole: DC gain (1 - |p|) / (1 - p), Nyquist gain (1 - |p|) / (1 + p);
// one-zero: (1 - z) / (1 + |z|) and (1 + z) / (1 + |z|). Coefficients
// beyond -1 .. 1 act as the nearest end.
TEST(FiltersFirstOrder, OnePoleAndOneZeroGainsAtDcAndNyquist) {
  const struct {
    const char* type;
    double coefficient;
    EdgeGains expected;
  } cases[] = {
      {"OnePole", 0.0, {1, 1}},       {"OnePole", 0.5, {1, 1.0 / 3}},  {"OnePole", 0.9, {1, 0.1 / 1.9}},
      {"OnePole", -0.5, {1.0 / 3, 1}}, {"OneZero", 0.0, {1, 1}},        {"OneZero", 1.0, {0, 1}},
      {"OneZero", 3.0, {0, 1}},        {"OneZero", -1.0, {1, 0}},       {"OneZero", 0.5, {1.0 / 3, 1}},
      {"OneZero", -0.5, {1, 1.0 / 3}},
  };
  // Worked example: a OnePole at 0.5 gives DC gain (1 - 0.5) / (1 - 0.5) = 1 and Nyquist gain 0.5
  // / 1.5 = 1/3, matching the table.
  for (const auto& c : cases) {
    const EdgeGains g = edgeGains(c.type, c.coefficient);
    EXPECT_NEAR(g.dc, c.expected.dc, 1e-9) << c.type << " " << c.coefficient;
    EXPECT_NEAR(g.nyquist, c.expected.nyquist, 1e-9) << c.type << " " << c.coefficient;
  }
}

TEST(FiltersFirstOrder, OnePoleAtZeroPassesAndAtOneOrBeyondHolds) {
  NodeRig rig("OnePole");
  rig.set(onePole::pole, 0.0);
  // With the pole at 0 the output equals the input bit for bit, so ASSERT_EQ and not NEAR.
  for (int n = 1; n <= 40; ++n) {
    const double x = std::sin(0.7 * n);
    rig.set(onePole::signal, x);
    ASSERT_EQ(rig.step()[0], x) << n;
  }
  const double held = rig.node->out[0];
  rig.set(onePole::pole, 2.0);  // taken at stamp 49
  for (int n = 41; n <= 48; ++n) {
    rig.set(onePole::signal, std::sin(0.7 * n));
    rig.step();
  }
  // The output at stamp 48 is the last one computed with the old pole. From stamp 49 the pole of 2
  // acts as 1, so the input weight 1 - |p| is 0 and the output repeats this value.
  const double last = rig.node->out[0];
  // The signal must still move the output between 41 and 48, or the hold check that follows would
  // prove nothing.
  EXPECT_NE(last, held);
  for (int n = 49; n <= 200; ++n) {
    rig.set(onePole::signal, std::sin(0.7 * n));
    ASSERT_EQ(rig.step()[0], last) << n;
  }
}

// Before the first control tick the coefficients are zero.
TEST(FiltersFirstOrder, FirstTickBetweenControlTicks) {
  for (const char* type : {"OnePole", "OneZero"}) {
    NodeRig rig(type);
    // Stepping from stamp 2 skips the stamp-1 control tick, so stamps 2 to 16 run with zero
    // coefficients.
    rig.engine.sampleCounter = 2;
    rig.set(0, 1.0);
    rig.set(1, 0.5);
    for (int stamp = 2; stamp <= 16; ++stamp) ASSERT_EQ(rig.step()[0], 0.0) << type;
    EXPECT_GT(rig.step()[0], 0.0) << type;
  }
  NodeRig follower("EnvelopeFollower");
  follower.engine.sampleCounter = 2;
  follower.set(envelopeFollower::attack, 0.5);
  follower.set(envelopeFollower::release, 0.5);
  for (int stamp = 2; stamp <= 16; ++stamp) {
    const double x = std::sin(0.9 * stamp);
    follower.set(envelopeFollower::signal, x);
    // With zero attack and release coefficients the follower passes the rectified input straight
    // through.
    ASSERT_EQ(follower.step()[0], std::abs(x)) << stamp;
  }
  // A fresh node at stamp 1 has its coefficients from the start.
  NodeRig fresh("OneZero");
  fresh.set(oneZero::signal, 1.0);
  fresh.set(oneZero::zero, 1.0);
  // At zero 1 the output is (x - x_prev) / 2: 1 / 2 on the first step, then (1 - 1) / 2 = 0.
  EXPECT_EQ(fresh.step()[0], 0.5);
  EXPECT_EQ(fresh.step()[0], 0.0);
}

TEST(FiltersFirstOrder, DcBlockerDecaysAConstantByItsRadius) {
  {
    NodeRig rig("DcBlocker");
    rig.set(dcBlocker::signal, 1.0);
    rig.set(dcBlocker::radius, 0.5);
    // A radius of 0.5 halves the output each sample: 1, 0.5, 0.25, and so on, exactly 2^-n.
    for (int n = 0; n < 30; ++n) ASSERT_EQ(rig.step()[0], std::ldexp(1.0, -n)) << n;
  }
  // The radius is limited to just below 1, with no lower limit.
  const struct {
    double radius, ratio;
  } cases[] = {{1.0, 0.9999475479125977}, {7.0, 0.9999475479125977}, {0.9, 0.9}, {-0.3, -0.3}};
  for (const auto& c : cases) {
    NodeRig rig("DcBlocker");
    rig.set(dcBlocker::signal, 1.0);
    rig.set(dcBlocker::radius, c.radius);
    EXPECT_EQ(rig.step()[0], 1.0);
    EXPECT_EQ(rig.step()[0], c.ratio) << c.radius;
  }
  // An offset goes, a tone well above the corner stays.
  NodeRig rig("DcBlocker");
  rig.set(dcBlocker::radius, 0.995);
  const double omega = 2 * std::numbers::pi * 100 / dftLength;
  double lowest = 1e9, highest = -1e9;
  for (int n = 0; n < 20000; ++n) {
    rig.set(dcBlocker::signal, 0.5 + std::sin(omega * n));
    const double y = rig.step()[0];
    // Only the last 4000 samples count, after the blocker has settled.
    if (n >= 16000) lowest = std::min(lowest, y), highest = std::max(highest, y);
  }
  EXPECT_NEAR((highest + lowest) / 2, 0.0, 0.01);
  EXPECT_NEAR((highest - lowest) / 2, 1.0, 0.01);
}

// The remaining distance to the target falls to 1 % after T samples:
// T = attack × 5644.796875, and ten times that per unit of release.
TEST(FiltersFirstOrder, EnvelopeFollowerReachesOnePercentAfterItsTime) {
  NodeRig rig("EnvelopeFollower");
  rig.set(envelopeFollower::attack, 0.1);   // 564.48 samples
  rig.set(envelopeFollower::release, 0.1);  // 5644.8 samples
  rig.set(envelopeFollower::signal, -1.0);
  for (int n = 0; n < 564; ++n) rig.step();
  // The input -1 is rectified to a target of 1. After 564 samples the remaining distance is
  // 0.01^(564 / 564.4797).
  EXPECT_NEAR(1.0 - rig.node->out[0], std::pow(0.01, 564 / 564.4796875), 1e-6);
  for (int n = 0; n < 40000; ++n) rig.step();
  const double top = rig.node->out[0];
  EXPECT_NEAR(top, 1.0, 1e-12);
  rig.set(envelopeFollower::signal, 0.0);
  for (int n = 0; n < 5645; ++n) rig.step();
  // Release is measured relative to the settled top, toward 0.
  EXPECT_NEAR(rig.node->out[0] / top, std::pow(0.01, 5645 / 5644.796875), 1e-6);

  // Times below 0.001 are 0.001: 5.644796875 samples of attack.
  for (double attack : {0.0, 0.0005, -2.0}) {
    NodeRig fast("EnvelopeFollower");
    fast.set(envelopeFollower::attack, attack);
    fast.step();
    // attackRate is the per-sample factor 0.01^(1/T), with T = 5.6448 once the time is raised to
    // 0.001.
    EXPECT_NEAR(fast.state<EnvelopeFollowerState>().attackRate[0], std::pow(0.01, 1 / 5.644796875), 1e-6) << attack;  // fastExp2's error
  }
}

TEST(FiltersFirstOrder, EnvelopeFollowerStaysBetweenItsLastOutputAndTheLevel) {
  NodeRig rig("EnvelopeFollower");
  // The halves get different attack and release times, so each half is checked against its own
  // bounds.
  rig.set(envelopeFollower::attack, StereoPair{0.01, 0.3});
  rig.set(envelopeFollower::release, StereoPair{0.002, 0.05});
  RandomState random;
  for (int n = 0; n < 20000; ++n) {
    const StereoPair x = nextRandom(random);
    const StereoPair before = rig.node->out;
    rig.set(envelopeFollower::signal, x);
    const StereoPair y = rig.step();
    for (int h = 0; h < 2; ++h) {
      const double level = std::abs(x[h]);
      // Each output must lie between the previous output and |x|, and must never be negative.
      ASSERT_GE(y[h], std::min(before[h], level)) << n;
      ASSERT_LE(y[h], std::max(before[h], level)) << n;
      ASSERT_GE(y[h], 0.0) << n;
    }
  }
}

}  // namespace
}  // namespace dvz::test
