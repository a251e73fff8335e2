#include <gtest/gtest.h>

#include <algorithm>

#include "nodes/noise.h"
#include "tests/node_rig.h"

namespace dvz::test {
namespace {

struct NoiseRig : NodeRig {
  explicit NoiseRig(StereoPair colour) : NodeRig("Noise") {
    set(noise::colour, colour);
    set(noise::gain, 1.0);
  }
  NoiseState& noise() { return state<NoiseState>(); }
};

// The white value of a sample is the first pair drawn in it.
StereoPair whiteOf(RandomState before) { return nextRandom(before); }

// The pink output from the filter states after their update.
double pinkOf(const double b[3], double white) {
  const double pink = (((b[0] + b[1]) + b[2]) + white * 0.1847999095916748) * 0.19999992847442627;
  return std::clamp(pink, -1.0, 1.0);
}

TEST(SourcesNoise, ColourPlusZeroIsTheRandomSequenceAndLeavesTheFiltersAlone) {
  NoiseRig rig(StereoPair{0.0, 0.0});
  rig.set(noise::gain, 0.5);
  RandomState reference;
  for (int i = 0; i < 1000; ++i) {
    const StereoPair r = nextRandom(reference);
    const StereoPair out = rig.step();
    ASSERT_EQ(out[0], 0.5 * r[0]);
    ASSERT_EQ(out[1], 0.5 * r[1]);
  }
  EXPECT_EQ(drawsBetween(RandomState{}, rig.engine.random), 1000);
  EXPECT_TRUE(allBitsZero(rig.noise().pinkState[0]));
  EXPECT_TRUE(allBitsZero(rig.noise().walk));
}

// -0.0 is not zero in every bit: the filters and the walk run, while the
// crossfade at colour 0 still outputs the white noise.
TEST(SourcesNoise, ColourMinusZeroRunsTheFilters) {
  NoiseRig rig(StereoPair{-0.0, -0.0});
  for (int i = 0; i < 100; ++i) {
    const StereoPair white = whiteOf(rig.engine.random);
    ASSERT_EQ(rig.step()[0], white[0]);
  }
  EXPECT_FALSE(allBitsZero(rig.noise().pinkState[0]));
  EXPECT_FALSE(allBitsZero(rig.noise().walk));
}

// Kellet's economy filter, written out per half with the stored constants.
TEST(SourcesNoise, ColourHalfIsTheClampedPinkFilter) {
  NoiseRig rig(StereoPair{0.5, 0.5});
  double b[2][3] = {};
  double lowest = 0, highest = 0;
  const int samples = 20000;
  for (int i = 0; i < samples; ++i) {
    const StereoPair white = whiteOf(rig.engine.random);
    const StereoPair out = rig.step();
    for (int h = 0; h < 2; ++h) {
      const double w = white[h];
      b[h][0] = b[h][0] * 0.997650146484375 + w * 0.09904599189758301;
      b[h][1] = w * 0.29651640355587006 + 0.9629998207092285 * b[h][1];
      b[h][2] = b[h][2] * 0.570000171661377 + w * 1.0526914596557617;
      // The crossfade at colour 0.5 is (pink - w) * 1 + w: pink up to rounding.
      ASSERT_NEAR(out[h], pinkOf(b[h], w), 1e-15) << "sample " << i << " half " << h;
    }
    lowest = std::min(lowest, out[0]);
    highest = std::max(highest, out[0]);
  }
  EXPECT_LT(lowest, -0.5);
  EXPECT_GT(highest, 0.5);
}

// The walk redraws steps that would leave -1..1, so it spends time at the
// edges without ever crossing them, and draws more than once per sample.
TEST(SourcesNoise, ColourOneIsARandomWalkThatStaysInside) {
  NoiseRig rig(StereoPair{1.0, 1.0});
  double lowest = 0, highest = 0;
  const int samples = 200000;
  for (int i = 0; i < samples; ++i) {
    rig.step();
    const StereoPair walk = rig.noise().walk;
    ASSERT_LE(std::max(walk[0], walk[1]), 1.0);
    ASSERT_GE(std::min(walk[0], walk[1]), -1.0);
    ASSERT_NEAR(rig.node->out[0], walk[0], 1e-15);
    lowest = std::min({lowest, walk[0], walk[1]});
    highest = std::max({highest, walk[0], walk[1]});
  }
  EXPECT_LT(lowest, -0.9);
  EXPECT_GT(highest, 0.9);
  EXPECT_GT(drawsBetween(RandomState{}, rig.engine.random, 2 * samples), samples);
}

// Colour 0.25 lies halfway between white and pink, 0.75 halfway between
// pink and the walk; colours outside 0..1 extrapolate.
TEST(SourcesNoise, ColourCrossfadesLinearly) {
  NoiseRig rig(StereoPair{0.25, 0.75});
  NoiseRig beyond(StereoPair{-0.5, 1.5});
  for (int i = 0; i < 5000; ++i) {
    for (NoiseRig* r : {&rig, &beyond}) {
      const StereoPair white = whiteOf(r->engine.random);
      const StereoPair out = r->step();
      const NoiseState& s = r->noise();
      const double colour[2] = {r->inputs[0]->out[0], r->inputs[0]->out[1]};
      for (int h = 0; h < 2; ++h) {
        const double b[3] = {s.pinkState[0][h], s.pinkState[1][h], s.pinkState[2][h]};
        const double pink = pinkOf(b, white[h]);
        const double expected = colour[h] > 0.5 ? pink + (s.walk[h] - pink) * (2 * colour[h] - 1)
                                                 : white[h] + (pink - white[h]) * 2 * colour[h];
        ASSERT_NEAR(out[h], expected, 1e-14) << "sample " << i << " half " << h;
      }
    }
  }
}

TEST(SourcesRandomValue, DrawsOnceOnItsFirstEvaluationAndHolds) {
  NodeRig rig("RandomValue");
  rig.set(randomValue::scale, 2.0);
  const StereoPair first = rig.step();
  EXPECT_EQ(first[0], 2 * 0.23358099116012454);
  EXPECT_EQ(first[1], 2 * 7.453840225934982e-06);
  // No stamp check: further requests in the same sample or later never draw.
  rig.node->tick(rig.engine, *rig.node);
  for (int i = 0; i < 20; ++i) rig.step();
  EXPECT_EQ(drawsBetween(RandomState{}, rig.engine.random), 1);
  EXPECT_EQ(rig.node->out[0], first[0]);
}

// The held mark is "out non-zero in any bit": a zero scale draws again on
// every request until a product is non-zero in a bit, and a negative draw
// times +0 is -0.0, which counts.
TEST(SourcesRandomValue, ZeroScaleDrawsAgainUntilTheProductHasABitSet) {
  NodeRig rig("RandomValue");
  rig.set(randomValue::scale, 0.0);
  // Draws 1 and 2 are positive in both halves, draw 3 negative in both.
  rig.node->tick(rig.engine, *rig.node);
  rig.node->tick(rig.engine, *rig.node);
  EXPECT_EQ(drawsBetween(RandomState{}, rig.engine.random), 2);
  EXPECT_TRUE(allBitsZero(rig.node->out));
  rig.step();
  EXPECT_EQ(drawsBetween(RandomState{}, rig.engine.random), 3);
  EXPECT_FALSE(allBitsZero(rig.node->out));
  rig.set(randomValue::scale, 1.0);
  rig.step();
  EXPECT_EQ(drawsBetween(RandomState{}, rig.engine.random), 3);
  EXPECT_EQ(rig.node->out[0], 0.0);

  // Non-zero in one half is enough to hold, even with zero in the other.
  NodeRig oneSided("RandomValue");
  oneSided.set(randomValue::scale, StereoPair{0.0, 1.0});
  oneSided.step();
  oneSided.step();
  EXPECT_EQ(drawsBetween(RandomState{}, oneSided.engine.random), 1);
  EXPECT_EQ(oneSided.node->out[1], 7.453840225934982e-06);
}

}  // namespace
}  // namespace dvz::test
