/*
 * Pins the render kernels to exact or tightly bounded results: the seeded random pairs, one row of
 * the constant table K, the fast sine, base-2 exponent and logarithm, and the tempo-synced length
 * lookup. Tests that do arithmetic first construct a RenderFpMode, whose scope sets the SSE
 * control bits that the last test checks and then restores.
 */
#include <xmmintrin.h>

#include <cmath>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/kernels.h"

namespace dvz {
namespace {

TEST(Kernels, RandomSequenceStartsAtTheSeeds) {
  // A fresh state starts at fixed seeds, so the first three pairs are known; exact comparison
  // makes any change to the generator show here.
  RandomState state;
  const StereoPair expected[] = {{0.23358099116012454, 7.453840225934982e-06},
                                 {0.930925500113517, 0.11931362049654126},
                                 {-0.6755196829326451, -0.1468767118640244}};
  for (const StereoPair& e : expected) {
    StereoPair r = nextRandom(state);
    EXPECT_EQ(r[0], e[0]);
    EXPECT_EQ(r[1], e[1]);
  }
}

TEST(Kernels, DetuneRatioHoldsItsInverseOnTheRight) {
  EXPECT_EQ(K[78][0], 0.998845100402832);
  EXPECT_EQ(K[78][1], 1.0011562349324257);
}

TEST(Kernels, SinExactPointsAndFold) {
  RenderFpMode mode;
  EXPECT_EQ(fastSin(splat(0.0))[0], 0.0);
  EXPECT_EQ(fastSin(K[74])[0], 0.0);
  for (double x : {0.3, 1.0, 2.5, 3.0, 40.0}) {
    StereoPair s = fastSin(StereoPair{x, -x});
    // Opposite arguments in the two lanes must give opposite results, and 40.0 lies many periods
    // out, so this checks the fold into range as well as accuracy.
    EXPECT_NEAR(s[1], -s[0], 1e-12) << x;
    EXPECT_NEAR(s[0], std::sin(x), 0.0011) << x;
  }
  // Just above pi folds to just above -pi: a small negative value.
  double s = fastSin(splat(K[73][0] + 0.001))[0];
  EXPECT_LT(s, 0.0);
  EXPECT_GT(s, -0.002);
}

TEST(Kernels, Exp2TruncatesTheExponentOnTheRenderThread) {
  RenderFpMode mode;
  // fastExp2(0) is not exactly 1, and 3.0 gives exactly eight times that value, so the whole part
  // of the exponent adds no error of its own.
  EXPECT_EQ(fastExp2(splat(0.0))[0], 0.9999999999708962);
  EXPECT_EQ(fastExp2(splat(3.0))[0], 8 * 0.9999999999708962);
  // -0.5 splits into i = 0, f = -0.5 (not i = -1, f = 0.5).
  double f = -0.5;
  double p = ((((((K[61][0] * f + K[62][0]) * f + K[63][0]) * f + K[64][0]) * f + K[65][0]) * f + K[66][0]) * f +
              K[67][0]);
  // The floor split would evaluate the polynomial at +0.5 and halve it; that differs in its last
  // bits, so the exact match above shows which split is used.
  double viaMinusOne = ((((((K[61][0] * 0.5 + K[62][0]) * 0.5 + K[63][0]) * 0.5 + K[64][0]) * 0.5 + K[65][0]) * 0.5 +
                         K[66][0]) * 0.5 + K[67][0]) * 0.5;
  EXPECT_EQ(fastExp2(splat(-0.5))[0], p);
  EXPECT_NE(p, viaMinusOne);
  EXPECT_NEAR(fastExp2(splat(-0.5))[0], std::sqrt(0.5), 1e-6);
}

TEST(Kernels, Log2ExactPoints) {
  RenderFpMode mode;
  StereoPair r = fastLog2(StereoPair{1.0, 8.0});
  EXPECT_EQ(r[0], 0.0);
  EXPECT_EQ(r[1], 3.0);
  EXPECT_EQ(fastLog2(splat(0.0))[0], -1023.0);
  EXPECT_NEAR(fastLog2(splat(10.0))[0], std::log2(10.0), 1e-6);
}

TEST(Kernels, TempoSyncLengthPicksTheBeatTableEntry) {
  RenderFpMode mode;
  const StereoPair tempo = splat(110.0);
  // Samples to beats at 110 beats per minute and 44100 samples a second: samples × 110 / 60 /
  // 44100.
  auto beatsOf = [&](double x) { return tempoSyncLength(splat(x), tempo)[0] * 110.0 / 60.0 / 44100.0; };
  struct Case {
    double x;
    double beats;
  } cases[] = {{-3.0, 1.0 / 32}, {0.0, 1.0 / 32}, {0.5, 4.0 / 3}, {0.999, 5.0}, {1.0, 7.0}, {25.0, 7.0},
               {NAN, 7.0}};  // a NaN control stays inside the table
  // At or below 0 gives 1/32 beat; at or above 1, and NaN, give 7 beats.
  for (const Case& c : cases) EXPECT_NEAR(beatsOf(c.x), c.beats, 1e-6) << c.x;
  // 7 beats × 60/110 s × 44100 = 168381.8 samples; 4/3 beats gives 32072.7.
  EXPECT_NEAR(tempoSyncLength(splat(1.0), tempo)[0], 168381.8, 0.1);
  EXPECT_NEAR(tempoSyncLength(splat(0.5), tempo)[0], 32072.7, 0.1);
}

TEST(Kernels, RenderModeIsRestored) {
  unsigned before = _mm_getcsr();
  {
    RenderFpMode mode;
    EXPECT_EQ(_mm_getcsr() & 0xFFC0u, 0xFFC0u);
  }
  // Only bits 6 to 15 of MXCSR are compared; leaving the scope puts them back as they were.
  EXPECT_EQ(_mm_getcsr() & 0xFFC0u, before & 0xFFC0u);
}

}  // namespace
}  // namespace dvz
