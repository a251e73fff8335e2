#include <gtest/gtest.h>

#include <cmath>

#include "nodes/compressor.h"
#include "tests/node_rig.h"

namespace dvz::test {
namespace {

struct CompressorRig : NodeRig {
  // The same node feeds signal and side-chain unless the test splits them.
  CompressorRig(double threshold, double ratio, double attack = 0, double release = 0) : NodeRig("Compressor") {
    set(compressor::threshold, threshold);
    set(compressor::ratio, ratio);
    set(compressor::attack, attack);
    set(compressor::release, release);
  }
  void feed(StereoPair x) {
    set(compressor::signal, x);
    set(compressor::sidechain, x);
  }
  StereoPair run(int samples) {
    StereoPair out{};
    for (int i = 0; i < samples; ++i) out = step();
    return out;
  }
  CompressorState& s() { return state<CompressorState>(); }
};

TEST(DynamicsCompressor, TwoToOneAboveFullScaleHalvesTheLevelOver) {
  CompressorRig rig(0.75, -1.0 / 6, 0.01, 0.1);
  rig.feed(splat(4.0));  // 12 level units over the threshold
  const StereoPair out = rig.run(2000);
  EXPECT_NEAR(out[0], 2.0, 1e-3);  // 6 units over
  EXPECT_NEAR(out[1], 2.0, 1e-3);
  EXPECT_NEAR(rig.s().slope[0], 0.5, 2e-5);  // fastExp2's error
}

// Steady levels: a table of (threshold, ratio, amplitude) with the gain the
// level law gives, 2^((r - 1) * (level - T) / 6) where the stage is active,
// within fastExp2's relative error of about 1e-5 on the slope and the gain.
TEST(DynamicsCompressor, SettledGainFollowsTheLevelLaw) {
  struct Case {
    double threshold, ratio, amplitude;
    bool active;
  };
  const Case cases[] = {
      {0.75, -0.25, 2.0, true},            // compress above full scale
      {0.75 - 12.0 / 128, -0.5, 0.5, true},  // threshold at 0.25 amplitude
      {0.75, -0.5, 0.5, false},            // below the threshold: unchanged
      {0.75, 1.0 / 6, 0.25, true},         // expand: r = 2, -12 units gives -12 more
      {0.75, 1.0 / 6, 2.0, false},         // above the threshold: unchanged
      {0.75, 0.0, 4.0, true},              // r = 1 (nearly): gain 1
  };
  for (const Case& c : cases) {
    CompressorRig rig(c.threshold, c.ratio);
    rig.feed(StereoPair{c.amplitude, -c.amplitude});
    const StereoPair out = rig.run(100);
    const double level = 6 * std::log2(c.amplitude + 1.0000003385357559e-05);
    const double T = (c.threshold - 0.75) * 128;
    const double r = std::exp2(6 * c.ratio);
    const double gain = c.active ? std::exp2((r - 1) * (level - T) / 6) : 1.0;
    if (c.active) {
      EXPECT_NEAR(out[0], c.amplitude * gain, 1e-4 * c.amplitude * gain) << c.threshold << " " << c.ratio << " " << c.amplitude;
    } else {
      EXPECT_EQ(out[0], c.amplitude) << "inactive stage passes exactly: " << c.threshold << " " << c.ratio;
    }
    EXPECT_EQ(out[1], -out[0]);
  }
}

TEST(DynamicsCompressor, ChannelsAreCompressedIndependently) {
  CompressorRig rig(0.75, -0.5);
  rig.feed(StereoPair{8.0, 0.5});
  const StereoPair out = rig.run(100);
  EXPECT_LT(out[0], 8.0 * 0.2);
  EXPECT_EQ(out[1], 0.5);
}

TEST(DynamicsCompressor, SilentSideChainReadsAsAFiniteLevel) {
  Node silent{};
  EXPECT_NEAR(logLevel(silent)[0], -99.657, 1e-3);
  CompressorRig rig(0.75, 1.0 / 6);  // expanding: a silent side-chain is far below
  rig.set(compressor::signal, 1.0);
  rig.set(compressor::sidechain, 0.0);
  const StereoPair out = rig.run(50);
  EXPECT_TRUE(std::isfinite(rig.s().envelope[0]));
  EXPECT_NEAR(out[0], std::exp2(-99.657 / 6), 1e-7);
}

// Attack and release: after N = time * 5644.796875 samples (ten times that
// for the release) the envelope has covered 99 % of a step.
TEST(DynamicsCompressor, AttackAndReleaseReachOnePercentAfterTheirTime) {
  struct Case {
    double attack, release;
    bool rising;
  };
  const Case cases[] = {{0.1, 0.1, true}, {0.03, 0.5, true}, {0.1, 0.1, false}, {0.5, 0.02, false}};
  for (const Case& c : cases) {
    CompressorRig rig(0.75, -0.25, c.attack, c.release);
    const double quiet = 1.0 / 64, loud = 1.0;
    rig.feed(splat(c.rising ? quiet : loud));
    // Attack or release 0 is instantaneous, so settle with the other time first.
    rig.set(c.rising ? compressor::release : compressor::attack, 0.0);
    rig.run(32);
    rig.set(c.rising ? compressor::release : compressor::attack, c.rising ? c.release : c.attack);
    rig.run(16);  // a control tick picks the time up
    const double from = rig.s().envelope[0];
    const double to = 6 * std::log2((c.rising ? loud : quiet) + 1.0000003385357559e-05);
    rig.feed(splat(c.rising ? loud : quiet));
    const double samples = (c.rising ? c.attack : 10 * c.release) * 5644.796875;
    rig.run(static_cast<int>(std::lround(samples)));
    const double remaining = (rig.s().envelope[0] - to) / (from - to);
    EXPECT_NEAR(remaining, 0.01, 0.0005) << c.attack << " " << c.release << (c.rising ? " rising" : " falling");
  }
}

TEST(DynamicsCompressor, ZeroTimesAreLimitedBeforeUse) {
  CompressorRig rig(0.75, -0.25, 0.0, -1.0);
  rig.feed(splat(1.0));
  rig.step();
  for (double k : {rig.s().attackCoeff[0], rig.s().releaseCoeff[0]}) {
    EXPECT_TRUE(std::isfinite(k));
    EXPECT_GE(k, 0.0);
  }
  EXPECT_LT(rig.s().attackCoeff[0], 1e-30);  // 0.01^(1/0.056): instantaneous
  EXPECT_NEAR(rig.s().releaseCoeff[0], std::pow(0.01, 1 / (1.0000003385357559e-05 * 5644.796875 * 10)), 1e-6);
}

// Before its first control tick the node has slope 0 and threshold 0 with
// instantaneous smoothing: anything above full scale comes out at full scale.
TEST(DynamicsCompressor, FreshNodeLimitsToFullScaleUntilItsFirstControlTick) {
  CompressorRig rig(0.75, 0.0, 0.5, 0.5);
  rig.engine.sampleCounter = 3;
  rig.feed(StereoPair{4.0, 0.5});
  for (int stamp = 3; stamp <= 16; ++stamp) {
    const StereoPair out = rig.step();
    ASSERT_NEAR(out[0], 1.0, 1e-5) << "stamp " << stamp;
    ASSERT_EQ(out[1], 0.5) << "stamp " << stamp;
  }
  EXPECT_NEAR(rig.step()[0], 4.0, 1e-6);  // stamp 17: r = 1
}

}  // namespace
}  // namespace dvz::test
