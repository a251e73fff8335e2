#include <gtest/gtest.h>

#include "nodes/oscillator.h"
#include "tests/node_rig.h"

namespace dvz::test {
namespace {

constexpr uint32_t negativeRange = fieldBits(lfo::negative, 1);
constexpr uint32_t bipolar = fieldBits(lfo::bipolar, 1);
constexpr uint32_t tempoSynced = fieldBits(lfo::sync, 1);

struct LfoRig : NodeRig {
  explicit LfoRig(uint32_t param, double rate = 0.0, double shape = 0.5) : NodeRig("Lfo", param) {
    set(lfo::rate, rate);
    set(lfo::shape, shape);
    set(lfo::amount, 1.0);
  }
  StereoPair increment() { return state<GeneratorState>().increment; }
};

TEST(SourcesLfo, FreeRateIsTheFifthPowerOfTheInput) {
  struct Case {
    double rate, increment;
  };
  const double k22 = 0.0010000001639127731;
  const Case cases[] = {{1.0, k22}, {0.5, k22 / 32}, {0.0, 0.0}, {-1.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    LfoRig lfo(waveform::saw | bipolar, c.rate);
    lfo.step();
    EXPECT_EQ(lfo.increment()[0], c.increment);
  }
}

TEST(SourcesLfo, TempoSyncedRateMakesOneCyclePerBeatAtHalfAndFollowsTheTempo) {
  LfoRig lfo(waveform::saw | bipolar | tempoSynced, 0.5);
  lfo.engine.songTempo = StereoPair{120, 120};
  lfo.step();
  const double samplesPerBeat = 60.0 * 44100 / 120;
  EXPECT_NEAR(lfo.increment()[0] * samplesPerBeat, 1.0, 1e-9);
  lfo.engine.songTempo = StereoPair{240, 240};
  for (int sample = 2; sample <= 16; ++sample) lfo.step();
  EXPECT_NEAR(lfo.increment()[0] * samplesPerBeat, 1.0, 1e-9);
  lfo.step();  // control tick
  EXPECT_NEAR(lfo.increment()[0] * samplesPerBeat, 2.0, 2e-9);

  // Twelve 128ths of the input double the rate.
  LfoRig octave(waveform::saw | bipolar | tempoSynced, 0.5 + 12.0 / 128);
  octave.engine.songTempo = StereoPair{120, 120};
  octave.step();
  EXPECT_NEAR(octave.increment()[0] * samplesPerBeat, 2.0, 1e-4);
}

// Every Lfo draws one pair on its first control tick, whatever its waveform;
// for the random glide that pair is the first target.
TEST(SourcesLfo, DrawsOneRandomPairOnItsFirstControlTickOnly) {
  for (uint32_t shape : {waveform::sineBurst, waveform::pulse, waveform::randomGlide}) {
    SCOPED_TRACE(shape);
    LfoRig lfo(shape | bipolar, 0.0, 0.0);
    const RandomState start = lfo.engine.random;
    const StereoPair first = lfo.step();
    EXPECT_EQ(drawsBetween(start, lfo.engine.random), 1);
    for (int i = 0; i < 40; ++i) lfo.step();
    EXPECT_EQ(drawsBetween(start, lfo.engine.random), 1);
    if (shape == waveform::randomGlide) {
      EXPECT_EQ(first[0], 0.23358099116012454);
      EXPECT_EQ(first[1], 7.453840225934982e-06);
    }
  }
}

// The mapping is a shift and a halving, not a clamp.
TEST(SourcesLfo, RangeMapping) {
  struct Case {
    uint32_t param;
    double expected;
  };
  // The triangle pair at phase 0 is -2, the bottom of its range.
  const Case cases[] = {
      {0, -0.5},
      {negativeRange, -1.5},
      {bipolar, -2.0},
      {bipolar | negativeRange, -2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    LfoRig lfo(waveform::trianglePair | c.param);
    lfo.set(lfo::amount, 0.5);
    // Rate 0: the output stands still at the value of the phase offset.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(lfo.step()[0], 0.5 * c.expected);
  }
}

// Rate 0 and shape 0 leave the triangle pair with a zero width at phase 0:
// it reads as the start of the triangle, not as 0/0.
TEST(SourcesLfo, StandingTrianglesWithZeroShapeStayFinite) {
  for (double shape : {0.0, -0.5}) {
    SCOPED_TRACE(shape);
    LfoRig lfo(waveform::trianglePair | bipolar, 0.0, shape);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(lfo.step()[0], -2.0);
  }
}

TEST(SourcesLfo, FlagMarksThePhaseWrap) {
  LfoRig lfo(waveform::saw | bipolar, 1.0);  // 1000.0 samples per cycle, a little fewer
  std::vector<int> wraps;
  for (int sample = 1; sample <= 2100; ++sample) {
    lfo.step();
    if (flagSet(*lfo.node)) wraps.push_back(sample);
  }
  EXPECT_EQ(wraps, std::vector<int>({1001, 2001}));
}

}  // namespace
}  // namespace dvz::test
