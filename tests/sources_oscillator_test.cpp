#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nodes/oscillator.h"
#include "tests/node_rig.h"

namespace dvz::test {
namespace {

constexpr uint32_t tracksVoice = fieldBits(oscillator::track, 1);
constexpr uint32_t randomPhases = fieldBits(oscillator::randomPhase, 1);
constexpr uint32_t unison(int extraCopies) { return fieldBits(oscillator::unison, static_cast<uint32_t>(extraCopies)); }

struct OscillatorRig : NodeRig {
  explicit OscillatorRig(uint32_t param, double frequency = 0.125, double shape = 0.5, double offset = 0.0)
      : NodeRig("Oscillator", param) {
    set(oscillator::frequency, frequency);  // 0.125 is 1/16 cycle per sample
    set(oscillator::phase, offset);
    set(oscillator::shape, shape);
    set(oscillator::gain, 1.0);
  }
  GeneratorState& generator() { return state<GeneratorState>(); }
};

// Sixteen samples of one period at 1/16 cycle per sample, where every value
// the waveforms produce is exact.
TEST(SourcesOscillator, WaveformShapesOverOnePeriod) {
  struct Case {
    const char* name;
    uint32_t waveform;
    double shape, offset;
    std::vector<double> expected;
    double tolerance = 0;  // exact unless a division by the width rounds
  };
  const Case cases[] = {
      {"pulse quarter width", waveform::pulse, 0.25, 0.0,
       {1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
      // The width clamps to at least one step: a pulse never disappears.
      {"pulse zero width", waveform::pulse, 0.0, 0.0,
       {1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"rising saw", waveform::saw, 1.0, 0.0,
       {-1, -0.875, -0.75, -0.625, -0.5, -0.375, -0.25, -0.125, 0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875}},
      {"falling saw below half width", waveform::saw, 0.4375, 0.0,
       {1, 0.875, 0.75, 0.625, 0.5, 0.375, 0.25, 0.125, 0, -0.125, -0.25, -0.375, -0.5, -0.625, -0.75, -0.875}},
      {"saw with offset", waveform::saw, 0.5, 0.25,
       {-0.5, -0.375, -0.25, -0.125, 0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, -1, -0.875, -0.75, -0.625}},
      {"one triangle at double amplitude", waveform::trianglePair, 0.5, 0.0,
       {-2, -1.5, -1, -0.5, 0, 0.5, 1, 1.5, 2, 1.5, 1, 0.5, 0, -0.5, -1, -1.5}},
      {"triangles cancelling", waveform::trianglePair, 0.5, 0.5,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"skewed triangle", waveform::trianglePair, 0.25, 0.0,
       {-2, -1, 0, 1, 2, 5.0 / 3, 4.0 / 3, 1, 2.0 / 3, 1.0 / 3, 0, -1.0 / 3, -2.0 / 3, -1, -4.0 / 3, -5.0 / 3},
       1e-12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OscillatorRig osc(c.waveform, 0.125, c.shape, c.offset);
    osc.set(oscillator::gain, 0.5);
    for (int period = 0; period < 2; ++period) {
      for (int i = 0; i < 16; ++i) {
        StereoPair out = osc.step();
        ASSERT_NEAR(out[0], 0.5 * c.expected[i], c.tolerance) << "sample " << i;
        ASSERT_NEAR(out[1], 0.5 * c.expected[i], c.tolerance) << "sample " << i;
      }
    }
  }
}

TEST(SourcesOscillator, SineBurstSqueezesOneCycleIntoItsWidth) {
  for (double width : {1.0, 0.5}) {
    SCOPED_TRACE(width);
    OscillatorRig osc(waveform::sineBurst, 0.125, width);
    for (int i = 0; i < 32; ++i) {
      const double p = (i % 16) / 16.0;
      const double out = osc.step()[0];
      if (p < width) {
        EXPECT_NEAR(out, std::sin(2 * M_PI * p / width), 0.002) << "sample " << i;
      } else {
        EXPECT_EQ(out, 0.0) << "sample " << i;
      }
    }
  }
}

TEST(SourcesOscillator, WithoutTrackingOrFrequencyThePhaseStandsStill) {
  OscillatorRig osc(waveform::pulse, 0.0, 0.25);
  osc.set(oscillator::gain, 0.75);
  osc.voice.freq = StereoPair{0.01, 0.01};  // not tracked without bit 11
  for (int i = 0; i < 40; ++i) ASSERT_EQ(osc.step()[0], 0.75);
}

TEST(SourcesOscillator, TrackingFollowsTheVoiceTransposeAndFineTuneOnControlTicks) {
  struct Case {
    double transpose, fineTune, ratio;
  };
  const Case cases[] = {
      {0.0, 0.0, 1.0},
      {12.0 / 128, 0.0, 2.0},                          // an octave up
      {-24.0 / 128, 0.0, 0.25},                        // two down
      {0.0, 100.0 / 128, std::exp2(1.0 / 12)},         // fine tune: 0.01 per unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transpose);
    OscillatorRig osc(waveform::saw | tracksVoice, 0.0);
    osc.voice.freq = StereoPair{0.01, 0.02};
    osc.set(oscillator::transpose, c.transpose);
    osc.set(oscillator::fine, c.fineTune);
    osc.step();
    // fastExp2 is good to about 1e-5; a semitone is 6 %.
    EXPECT_NEAR(osc.generator().increment[0], 0.01 * c.ratio, 0.01 * c.ratio * 1e-4);
    EXPECT_NEAR(osc.generator().increment[1], 0.02 * c.ratio, 0.02 * c.ratio * 1e-4);
    const StereoPair before = osc.generator().increment;
    osc.voice.freq = StereoPair{0.04, 0.04};
    for (int sample = 2; sample <= 16; ++sample) osc.step();
    EXPECT_EQ(osc.generator().increment[0], before[0]);
    osc.step();  // sample 17
    EXPECT_NEAR(osc.generator().increment[0], 0.04 * c.ratio, 0.04 * c.ratio * 1e-4);
  }
}

// Odd unison copies run at increment * (1/K78, K78); even ones at the plain
// increment; each copy is a further 0.1 cycle ahead.
TEST(SourcesOscillator, OddUnisonCopiesAreDetunedEvenOnesAreNot) {
  OscillatorRig osc(waveform::saw | tracksVoice | unison(2), 0.0);
  osc.voice.freq = StereoPair{0.01, 0.01};
  osc.step();
  const GeneratorState& g = osc.generator();
  EXPECT_EQ(g.unison[0].lastFraction[0], 0.0);
  EXPECT_EQ(g.unison[1].lastFraction[0], 0.10000002384185791);
  EXPECT_EQ(g.unison[2].lastFraction[0], 0.10000002384185791 * 2);
  const StereoPair increment = g.increment;
  for (int i = 1; i < 1000; ++i) osc.step();
  EXPECT_EQ(bitsOf(g.increment)[0], bitsOf(increment)[0]);  // restored after every sample
  EXPECT_EQ(g.unison[0].phase[0], g.unison[0].phase[1]);
  const double detune = 0.998845100402832;
  EXPECT_NEAR(g.unison[1].phase[0] / g.unison[0].phase[0], 1 / detune, 1e-12);  // left faster
  EXPECT_NEAR(g.unison[1].phase[1] / g.unison[0].phase[1], detune, 1e-12);      // right slower
  EXPECT_NEAR(g.unison[2].phase[0] / g.unison[0].phase[0], 1.0, 1e-12);
  EXPECT_NEAR(g.unison[2].phase[1] / g.unison[0].phase[1], 1.0, 1e-12);
}

TEST(SourcesOscillator, RandomStartPhasesDrawExactlyFivePairsOnce) {
  for (int extra : {0, 2, 7}) {
    SCOPED_TRACE(extra);
    OscillatorRig osc(waveform::saw | randomPhases | unison(extra), 0.0);
    const RandomState before = osc.engine.random;
    osc.step();
    EXPECT_EQ(drawsBetween(before, osc.engine.random), 5);
    RandomState reference;
    for (int k = 0; k < 5; ++k) {
      const StereoPair r = nextRandom(reference);
      EXPECT_EQ(osc.generator().unison[k].phase[0], std::fabs(r[0]));
      EXPECT_EQ(osc.generator().unison[k].phase[1], std::fabs(r[1]));
      EXPECT_EQ(osc.generator().unison[k].randomTo[0], r[0]);
    }
    // Copies beyond the five drawn: the record keeps them only when they play.
    for (int k = 5; k <= extra; ++k) EXPECT_EQ(osc.generator().unison[k].phase[0], 0.0);
    const RandomState afterFirst = osc.engine.random;
    for (int i = 0; i < 40; ++i) osc.step();  // control ticks 17 and 33 draw nothing
    EXPECT_EQ(drawsBetween(afterFirst, osc.engine.random), 0);
  }
  OscillatorRig plain(waveform::saw | unison(7), 0.0);
  const RandomState before = plain.engine.random;
  plain.step();
  EXPECT_EQ(drawsBetween(before, plain.engine.random), 0);
}

// The flag is the wrap mask of the last copy: copy 1 runs 0.1 cycle ahead
// and wraps one sample before copy 0.
TEST(SourcesOscillator, FlagMarksTheWrapOfTheLastCopy) {
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    OscillatorRig osc(waveform::saw | unison(extra));
    std::vector<int> wraps;
    for (int sample = 1; sample <= 48; ++sample) {
      osc.step();
      if (flagSet(*osc.node)) wraps.push_back(sample);
    }
    EXPECT_EQ(wraps, extra == 0 ? std::vector<int>({17, 33}) : std::vector<int>({16, 32, 48}));
  }
}

// Sample and hold (shape 0): each wrap draws one pair and jumps to it;
// halves wrapping at different times draw once per sample with any wrap.
TEST(SourcesOscillator, RandomGlideDrawsOncePerWrapSample) {
  OscillatorRig osc(waveform::randomGlide, 0.0, 0.0);
  osc.set(oscillator::frequency, StereoPair{0.125, 0.25});  // left wraps every 16 samples, right every 8
  RandomState reference;
  StereoPair held = {0, 0};
  int draws = 0;
  for (int sample = 1; sample <= 64; ++sample) {
    const RandomState before = osc.engine.random;
    const StereoPair out = osc.step();
    const bool leftWraps = sample > 1 && sample % 16 == 1;
    const bool rightWraps = sample > 1 && sample % 8 == 1;
    if (leftWraps || rightWraps) {
      const StereoPair r = nextRandom(reference);
      if (leftWraps) held[0] = r[0];
      if (rightWraps) held[1] = r[1];
      ++draws;
    }
    ASSERT_EQ(drawsBetween(before, osc.engine.random), (leftWraps || rightWraps) ? 1 : 0) << "sample " << sample;
    ASSERT_EQ(out[0], held[0]) << "sample " << sample;
    ASSERT_EQ(out[1], held[1]) << "sample " << sample;
  }
  EXPECT_EQ(draws, 7);
}

// Shape 1: a smooth glide that starts where the previous one ended.
TEST(SourcesOscillator, RandomGlideWithFullShapeIsContinuous) {
  OscillatorRig osc(waveform::randomGlide, 2.0 / 64, 1.0);  // 64 samples per cycle
  double previous = osc.step()[0];
  double largestJump = 0;
  for (int sample = 2; sample <= 640; ++sample) {
    const double out = osc.step()[0];
    largestJump = std::max(largestJump, std::fabs(out - previous));
    ASSERT_LE(std::fabs(out), 1.001);
    previous = out;
  }
  // A half-cosine over 64 samples moves at most about pi/128 of the range 2.
  EXPECT_LT(largestJump, 0.06);
  EXPECT_GT(largestJump, 0.0);
}

}  // namespace
}  // namespace dvz::test
