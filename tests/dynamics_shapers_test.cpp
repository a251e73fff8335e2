/*
 * Tests the shaping nodes. Distortion and the two Shaper modes bend the signal along a curve whose
 * constant k follows the drive and is recomputed only on control ticks. Clip limits by the
 * magnitude of its amount, Pan applies equal-power gains, and StereoWidth crossfades each channel
 * with the other. firstTick reads one sample from a fresh rig, and other tests advance the
 * engine's sample counter to show when changes take effect.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "nodes/shapers.h"
#include "tests/node_rig.h"

namespace dvz::test {
namespace {

// One sample of a fresh node (its first tick is a control tick).
StereoPair firstTick(const char* typeName, StereoPair signal, StereoPair amount, uint32_t params = 0) {
  NodeRig rig(typeName, params);
  rig.set(shapers::signal, signal);
  rig.set(shapers::amount, amount);
  return rig.step();
}

TEST(DynamicsShapers, CurveValuesOfTheSaturatingAndExpandingNodes) {
  // The drive is limited to 0.997650146484375 before k = 2d / (1 - d) is formed, so full drive
  // gives 2 * 0.99765 / 0.00235, about 849.
  const double kHard = 2 * 0.997650146484375 / (1 - 0.997650146484375);
  ASSERT_NEAR(kHard, 849, 1);
  struct Case {
    const char* type;
    uint32_t mode;
    double drive, input, expected, tolerance;
  };
  // The expected values fit y = (k + 1) x / (k |x| + 1) for |x| up to 1. Drive 0.5 gives k = 2, so
  // 0.5 maps to 1.5 / 2 = 0.75. Distortion passes |x| above 1 unchanged, while the saturating
  // Shaper, which takes k from the square root of its drive, keeps bending: 2 becomes 6 / 5 = 1.2.
  const Case cases[] = {
      {"Distortion", 0, 0.0, 0.37, 0.37, 0},  // drive 0: identity
      {"Distortion", 0, 0.5, 1.0, 1.0, 0},    // k = 2
      {"Distortion", 0, 0.5, 0.5, 0.75, 0},
      {"Distortion", 0, 0.5, 2.0, 2.0, 0},    // beyond 1 passes unchanged
      {"Distortion", 0, 0.5, -0.5, -0.75, 0},
      {"Distortion", 0, -0.5, 0.5, 0.25, 1e-15},  // k = -2/3 expands
      {"Distortion", 0, -0.5, 1.0, 1.0, 0},
      {"Distortion", 0, -0.5, 2.0, 2.0, 0},
      // drive 1 is limited to 0.99765: k about 849, a hard knee
      {"Distortion", 0, 1.0, 0.01, (kHard + 1) * 0.01 / (kHard * 0.01 + 1), 1e-12},
      {"Shaper", shaper::saturate, -0.3, 0.8, 0.8, 0},  // negative drive: identity
      {"Shaper", shaper::saturate, 0.25, 1.0, 1.0, 0},  // sqrt 0.25 = 0.5: k = 2
      {"Shaper", shaper::saturate, 0.25, 0.5, 0.75, 0},
      {"Shaper", shaper::saturate, 0.25, 2.0, 1.2, 1e-15},  // unlimited: keeps saturating
      {"Shaper", shaper::expand, 0.5, 0.75, 0.5, 1e-15},    // k = -2/3 undoes drive 0.5
      {"Shaper", shaper::expand, 0.5, 2.0, 2.0, 0},
      {"Shaper", shaper::expand, -1.0, 0.3, 0.3, 0},
  };
  for (const Case& c : cases) {
    const StereoPair out = firstTick(c.type, StereoPair{c.input, -c.input}, splat(c.drive), c.mode);
    EXPECT_NEAR(out[0], c.expected, c.tolerance) << c.type << " mode " << c.mode << " drive " << c.drive << " x " << c.input;
    EXPECT_NEAR(out[1], -c.expected, c.tolerance) << c.type << " right half";
  }
}

TEST(DynamicsShapers, ExtremeDrivesStayFinite) {
  // NaN and huge drives of either sign are tried; the bound of 851 |x| sits just above k + 1,
  // about 850, which is the curve's slope at zero.
  for (double drive : {1.0, 1e9, -1.0, -1e9, std::nan("")}) {
    for (double x : {-1e6, -1.0, -0.999, 0.0, 0.5, 1.0, 1e6}) {
      for (const char* type : {"Distortion", "Shaper"}) {
        for (uint32_t mode : {shaper::saturate, shaper::expand}) {
          const StereoPair out = firstTick(type, splat(x), splat(drive), mode);
          EXPECT_TRUE(std::isfinite(out[0])) << type << " drive " << drive << " x " << x;
          EXPECT_LE(std::fabs(out[0]), std::fabs(x) * 851 + 1e-9) << type << " drive " << drive << " x " << x;
        }
      }
    }
  }
}

// The expander's constant is -k / (k + 1) of the distortion's k, which inverts the curve; for
// drive 0.5 that pairs k = 2 with -2/3, and the round trip must hold to 1e-12.
TEST(DynamicsShapers, ExpandingShaperUndoesADistortionWithTheSameDrive) {
  for (double drive : {0.1, 0.5, 0.9}) {
    NodeRig distortion("Distortion");
    NodeRig expander("Shaper", shaper::expand);
    distortion.set(shapers::amount, drive);
    expander.set(shapers::amount, drive);
    for (int i = 0; i <= 200; ++i) {
      const double x = -1.0 + i / 100.0;
      distortion.set(shapers::signal, x);
      expander.set(shapers::signal, distortion.step());
      ASSERT_NEAR(expander.step()[0], x, 1e-12) << "drive " << drive << " x " << x;
    }
  }
}

// Coefficients follow the drive only on control ticks; a fresh node's k is
// 0, which passes the signal until its first control tick.
TEST(DynamicsShapers, DriveTakesEffectAtTheNextControlTick) {
  NodeRig rig("Distortion");
  // With the counter at 2 the first step is not a control tick; stamps 17 and 33 are, 16 apart, so
  // each drive change shows up only there.
  rig.engine.sampleCounter = 2;
  rig.set(shapers::signal, 0.5);
  rig.set(shapers::amount, 0.5);
  for (int stamp = 2; stamp <= 16; ++stamp) ASSERT_EQ(rig.step()[0], 0.5) << "stamp " << stamp;
  EXPECT_EQ(rig.step()[0], 0.75);  // stamp 17
  rig.set(shapers::amount, 0.0);
  for (int stamp = 18; stamp <= 32; ++stamp) ASSERT_EQ(rig.step()[0], 0.75) << "stamp " << stamp;
  EXPECT_EQ(rig.step()[0], 0.5);
}

TEST(DynamicsShapers, ShaperModesOtherThanZeroAndOneHoldTheOutput) {
  NodeRig rig("Shaper", 2);
  rig.set(shapers::signal, 0.5);
  rig.set(shapers::amount, 0.5);
  // A fresh node's output starts as all zero bits and mode 2 leaves it untouched; writing 0.25
  // into out shows that the next step returns whatever is already there.
  EXPECT_TRUE(allBitsZero(rig.step()));
  rig.node->out = splat(0.25);
  EXPECT_EQ(rig.step()[0], 0.25);
}

TEST(DynamicsShapers, ClipLimitsToTheMagnitudeOfItsLimit) {
  struct Case {
    double limit, input, expected;
  };
  // A negative limit acts through its magnitude and the input keeps its sign: -0.5 clips 0.8 to
  // 0.5 and -0.8 to -0.5, and a limit of 0 gives 0.
  const Case cases[] = {{0.5, 0.8, 0.5}, {-0.5, 0.8, 0.5}, {-0.5, -0.8, -0.5}, {0.5, 0.3, 0.3},
                        {0.0, 0.3, 0.0}, {0.0, -0.3, 0.0}, {2.0, -1.5, -1.5}};
  for (const Case& c : cases) {
    NodeRig rig("Clip");
    rig.set(shapers::signal, c.input);
    rig.set(shapers::amount, c.limit);
    EXPECT_EQ(rig.step()[0], c.expected) << "limit " << c.limit << " x " << c.input;
    rig.set(shapers::amount, 0.1);  // no control-tick delay
    EXPECT_EQ(std::fabs(rig.step()[0]), std::min(0.1, std::fabs(c.input)));
  }
}

TEST(DynamicsShapers, PanIsEqualPowerWithCrossedHalves) {
  const double rootHalf = std::sqrt(0.5);
  struct Case {
    StereoPair position;
    double left, right;  // gains
  };
  // The left gain is sqrt(1 - p) with p taken from the right half of the position, and the right
  // gain is sqrt(p) with p taken from the left half, after p is limited to 0..1. {0.2, 0.8}
  // therefore gives sqrt(0.2) on both sides, and NaN behaves as p = 1.
  const Case cases[] = {
      {splat(0.5), rootHalf, rootHalf},
      {splat(0.0), 1.0, 0.0},
      {splat(1.0), 0.0, 1.0},
      {splat(-3.0), 1.0, 0.0},  // limited to 0 .. 1
      {splat(7.0), 0.0, 1.0},
      {splat(std::nan("")), 0.0, 1.0},
      // left gain from the right half of the position, right gain from the left half
      {StereoPair{0.2, 0.8}, std::sqrt(0.2), std::sqrt(0.2)},
      {StereoPair{0.0, 0.0}, 1.0, 0.0},
      {StereoPair{1.0, 0.0}, 1.0, 1.0},
      {StereoPair{0.0, 1.0}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const StereoPair out = firstTick("Pan", StereoPair{0.5, -2.0}, c.position);
    EXPECT_NEAR(out[0], 0.5 * c.left, 1e-15) << c.position[0] << ", " << c.position[1];
    EXPECT_NEAR(out[1], -2.0 * c.right, 1e-15) << c.position[0] << ", " << c.position[1];
  }
}

TEST(DynamicsShapers, PanIsSilentUntilItsFirstControlTick) {
  NodeRig rig("Pan");
  rig.engine.sampleCounter = 5;
  rig.set(shapers::signal, 1.0);
  rig.set(shapers::amount, 0.5);
  // Both halves stay all-zero bits through stamp 16; stamp 17 applies p = 0.5, so the right output
  // becomes sqrt(0.5).
  for (int stamp = 5; stamp <= 16; ++stamp) ASSERT_TRUE(allBitsZero(rig.step())) << "stamp " << stamp;
  EXPECT_NEAR(rig.step()[1], std::sqrt(0.5), 1e-15);
}

TEST(DynamicsShapers, StereoWidthCrossfadesWithTheSwappedChannels) {
  struct Case {
    StereoPair width;
    double left, right;
  };
  const double L = 0.8, R = -0.2;
  // Left output = (1 - w) L + w R with w from the right half of the width, and right output = (1 -
  // w) R + w L with w from the left half, with w limited to 0..1. For example, w = 0.25 gives 0.75
  // * 0.8 + 0.25 * -0.2 = 0.55.
  const Case cases[] = {
      {splat(0.0), L, R},          {splat(-1.0), L, R},         {splat(1.0), R, L},
      {splat(5.0), R, L},          {splat(0.5), 0.3, 0.3},      {splat(0.25), 0.55, 0.05},
      {StereoPair{0.0, 1.0}, R, R},  // the left output takes the right half of the width
      {StereoPair{1.0, 0.0}, L, L},
  };
  for (const Case& c : cases) {
    NodeRig rig("StereoWidth");
    rig.set(shapers::signal, StereoPair{L, R});
    rig.set(shapers::amount, c.width);
    const StereoPair out = rig.step();
    EXPECT_NEAR(out[0], c.left, 1e-15) << c.width[0] << ", " << c.width[1];
    EXPECT_NEAR(out[1], c.right, 1e-15) << c.width[0] << ", " << c.width[1];
  }
}

}  // namespace
}  // namespace dvz::test
