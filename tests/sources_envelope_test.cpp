#include <gtest/gtest.h>

#include <cmath>

#include "nodes/envelope.h"
#include "tests/node_rig.h"

namespace dvz::test {
namespace {

constexpr uint32_t exponentialBit = fieldBits(envelope::exponential, 1);
constexpr uint32_t logGainBit = fieldBits(envelope::logGain, 1);

// Time law: max(x, 0)^3 * 418381.75 + 1 samples. For these inputs every
// product is exact.
constexpr double stageLength(double x) { return x * x * x * 418381.75 + 1; }

struct EnvelopeRig : NodeRig {
  EnvelopeRig(double attack, double decay, double sustain, double release, uint32_t param = 0, double gain = 1.0)
      : NodeRig("Envelope", param) {
    set(envelope::attack, attack);
    set(envelope::decay, decay);
    set(envelope::sustain, sustain);
    set(envelope::release, release);
    set(envelope::gain, gain);
    voice.trigger = StereoPair{1, 1};
    voice.gate = StereoPair{1, 1};
  }
  // The voice manager's order: trigger only on the first sample.
  StereoPair sample() {
    StereoPair out = step();
    voice.trigger = StereoPair{0, 0};
    return out;
  }
  void release() { voice.gate = StereoPair{0, 0}; }
  double level() { return state<StereoPair[6]>()[1][0]; }
};

TEST(SourcesEnvelope, ZeroAttackReachesFullLevelOnTheFirstSampleAndDecaysFromTheSecond) {
  EnvelopeRig env(0.0, 0.0, 0.5, 0.0);
  StereoPair first = env.sample();
  EXPECT_EQ(first[0], 1.0);
  EXPECT_EQ(first[1], 1.0);
  EXPECT_TRUE(flagSet(*env.node));
  // A one-sample decay lands exactly on the sustain level.
  EXPECT_EQ(env.sample()[0], 0.5);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(env.sample()[0], 0.5);
  EXPECT_TRUE(flagSet(*env.node));
}

TEST(SourcesEnvelope, ZeroSustainEndsTheVoiceWhileTheKeyIsHeld) {
  for (uint32_t param : {uint32_t{0}, exponentialBit}) {
    SCOPED_TRACE(param);
    EnvelopeRig env(0.0, 0.1, 0.0, 0.5, param);
    int samples = 0;
    do {
      env.sample();
      ++samples;
    } while (flagSet(*env.node) && samples < 100000);
    EXPECT_LT(samples, 100000);
    EXPECT_LE(env.level(), 1.52587890625e-05);
    // Nothing brings it back while the gate stays up.
    for (int i = 0; i < 100; ++i) env.sample();
    EXPECT_FALSE(flagSet(*env.node));
  }
}

TEST(SourcesEnvelope, LinearAttackTakesTheStageLengthRoundedUp) {
  EnvelopeRig env(0.25, 0.0, 1.0, 0.0);
  const int expected = static_cast<int>(std::ceil(stageLength(0.25)));  // 6539
  int samples = 1;
  for (; env.sample()[0] < 1.0; ++samples) ASSERT_TRUE(flagSet(*env.node));
  EXPECT_EQ(samples, expected);
}

// From any level, a linear release reaches 0 after n(x) samples rounded up,
// counting the sample on which the gate dropped.
TEST(SourcesEnvelope, LinearReleaseTakesTheStageLengthFromAnyLevel) {
  struct Case {
    double attack, sustain, release;
    int heldSamples;
  };
  const Case cases[] = {
      {0.0, 0.5, 0.25, 50},     // from the sustain level
      {0.25, 1.0, 0.25, 1000},  // from the middle of the attack
      {0.0, 0.75, 0.5, 10},
      {0.0, 0.75, 0.0, 10},  // one sample
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    EnvelopeRig env(c.attack, 0.0, c.sustain, c.release);
    for (int i = 0; i < c.heldSamples; ++i) env.sample();
    const double startLevel = env.level();
    env.release();
    int samples = 1;
    double previous = startLevel;
    for (double out = env.sample()[0]; out > 0.0; out = env.sample()[0], ++samples) {
      ASSERT_LT(out, previous);  // the attack has stopped
      previous = out;
    }
    EXPECT_EQ(samples, static_cast<int>(std::ceil(stageLength(c.release))));
  }
}

TEST(SourcesEnvelope, ExponentialReleaseFallsSixtyDecibelsOverTheStageAndNeverReachesZero) {
  EnvelopeRig env(0.0, 0.0, 1.0, 0.25, exponentialBit);
  env.sample();
  env.release();
  int samples = 0;
  double last = 1.0;
  while (flagSet(*env.node)) {
    last = env.sample()[0];
    ++samples;
  }
  EXPECT_GT(last, 0.0);
  EXPECT_LE(last, 1.52587890625e-05);
  // 2^-10 per stage length, down to 2^-16: 1.6 stage lengths.
  EXPECT_NEAR(samples, 1.6 * stageLength(0.25), 2.0);
}

TEST(SourcesEnvelope, ExponentialDecayApproachesSustainFromAboveThenHoldsIt) {
  const double sustain = 0.25;
  EnvelopeRig env(0.0, 0.25, sustain, 0.0, exponentialBit);
  env.sample();
  int samples = 0;
  for (double out = env.sample()[0]; out != sustain; out = env.sample()[0]) {
    ASSERT_GT(out, sustain);
    ASSERT_LT(++samples, 100000);
  }
  // (1 - s) * 2^(-10 k / n) falls to 2^-16 after k = n * (16 - log2(1 / 0.75)) / 10.
  EXPECT_NEAR(samples, stageLength(0.25) * (16 - std::log2(1 / 0.75)) / 10, 3.0);
}

TEST(SourcesEnvelope, GainIsLinearOrLogarithmicAndChangesOnlyOnControlTicks) {
  struct Case {
    uint32_t param;
    double input, expected;
  };
  constexpr double unity = 0.9999999999708962;  // fastExp2(0), not quite 1
  const Case cases[] = {
      {0, 0.3, 0.3},
      {logGainBit, 0.75, unity},
      {logGainBit, 0.75 + 6.0 / 128, unity * 2},    // each 6/128 doubles
      {logGainBit, 0.75 - 12.0 / 128, unity / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EnvelopeRig env(0.0, 0.0, 1.0, 0.0, c.param, c.input);
    EXPECT_EQ(env.sample()[0], c.expected);
    env.set(envelope::gain, 2 * c.input);
    for (int sample = 2; sample <= 16; ++sample) ASSERT_EQ(env.sample()[0], c.expected);
    EXPECT_NE(env.sample()[0], c.expected);  // sample 17 is a control tick
  }
}

// A half in sustain keeps its level while the other half still decays; once
// both halves sustain, the level follows the sustain input.
TEST(SourcesEnvelope, HalvesRunTheirStagesIndependently) {
  EnvelopeRig env(0.0, 0.0, 0.5, 0.0);
  env.set(envelope::decay, StereoPair{0.0, 0.25});
  env.sample();
  env.sample();
  EXPECT_EQ(env.node->out[0], 0.5);
  EXPECT_GT(env.node->out[1], 0.5);
  env.set(envelope::sustain, 0.4);
  // The right half keeps its decay rate, set for a sustain of 0.5: from
  // about 1.0 down to 0.4 at 0.5 / n(0.25) per sample.
  int samples = 0;
  while (env.sample()[1] > 0.4) {
    ASSERT_EQ(env.node->out[0], 0.5);
    ASSERT_LT(++samples, 10000);
  }
  EXPECT_NEAR(samples, 0.6 / (0.5 / stageLength(0.25)), 2.0);
  env.sample();
  EXPECT_EQ(env.node->out[0], 0.4);
  EXPECT_EQ(env.node->out[1], 0.4);
}

}  // namespace
}  // namespace dvz::test
