#include <gtest/gtest.h>

#include <cmath>

#include "engine/validate.h"
#include "nodes/arithmetic.h"
#include "nodes/svf.h"
#include "tests/filter_response.h"
#include "tools/authoring/patch_builder.h"

namespace dvz::test {
namespace {

struct SvfRig : NodeRig {
  SvfRig(uint32_t param, double cutoff, double resonance) : NodeRig("Svf", param) {
    set(svf::cutoff, cutoff);
    set(svf::resonance, resonance);
  }
  SvfState& svf() { return state<SvfState>(); }
};

constexpr uint32_t lowpass = svf::addLow, highpass = svf::addHigh, bandpass = svf::addBand,
                   notch = svf::addLow | svf::addHigh, peak = svf::addLow | svf::subtractHigh;

TEST(FiltersSvf, DampingIsOneMinusResonanceWithinZeroAndTheTop) {
  const double top = 0.997650146484375;
  const struct {
    double resonance, q;
  } cases[] = {{0.0, top}, {-1.0, top}, {0.25, 0.75}, {0.5, 0.5}, {1.0, 0.0}, {3.0, 0.0}};
  for (const auto& c : cases) {
    SvfRig rig(lowpass, 0.5, c.resonance);
    rig.step();
    EXPECT_EQ(rig.svf().q[0], c.q) << c.resonance;
  }
}

// A constant input: the low-pass settles at it, high-pass and band-pass at
// 0, so a notch and a peak at it too; through 1, 2 and 4 passes.
TEST(FiltersSvf, SettledLevelsOfEachSelectionForAConstant) {
  const struct {
    uint32_t response;
    double settled;
  } cases[] = {{lowpass, 0.7}, {highpass, 0.0}, {bandpass, 0.0}, {notch, 0.7}, {peak, 0.7}};
  for (uint32_t passesField : {0u, 1u, 2u}) {
    for (const auto& c : cases) {
      SvfRig rig(c.response | fieldBits(svf::passes, passesField), 0.6, 0.3);
      rig.set(svf::signal, 0.7);
      for (int n = 0; n < 20000; ++n) rig.step();
      EXPECT_NEAR(rig.node->out[0], c.settled, 1e-9) << c.response << " passes field " << passesField;
    }
  }
}

// Selection 0 and "high minus high" output exactly 0 whatever comes in.
TEST(FiltersSvf, EmptySelectionsAreSilent) {
  for (uint32_t response : {0u, svf::addHigh | svf::subtractHigh}) {
    SvfRig rig(response, 0.7, 0.8);
    for (int n = 0; n < 500; ++n) {
      rig.set(svf::signal, std::sin(0.2 * n));
      ASSERT_EQ(rig.step()[0], 0.0) << response;
    }
  }
}

// Around the band-pass peak: the band-pass is strongest there, the notch
// removes it, the low-pass passes far below and the high-pass far above.
TEST(FiltersSvf, SelectionsShapeTheSpectrum) {
  const double cutoff = 0.6, resonance = 0.5;  // q = 0.5
  int peakBin = 0;
  double peakGain = 0;
  for (int k = 8; k < 1024; k += 4) {
    SvfRig rig(bandpass, cutoff, resonance);
    const double g = measuredGain(rig, svf::signal, k, dftLength)[0];
    if (g > peakGain) peakGain = g, peakBin = k;
  }
  // A state-variable band-pass peaks at 1/q, and the notch (low + high)
  // has its zero there.
  EXPECT_NEAR(peakGain, 2.0, 0.05);
  double notchGain = 1;
  int notchBin = 0;
  for (int k = peakBin - 6; k <= peakBin + 6; ++k) {
    SvfRig rig(notch, cutoff, resonance);
    const double g = measuredGain(rig, svf::signal, k)[0];
    if (g < notchGain) notchGain = g, notchBin = k;
  }
  EXPECT_LT(notchGain, 0.02);
  EXPECT_LE(std::abs(notchBin - peakBin), 4);
  const struct {
    uint32_t response;
    int bin;
    double low, high;  // the measured gain must lie within
  } cases[] = {
      {notch, peakBin / 16, 0.98, 1.02}, {notch, peakBin * 8, 0.9, 1.1},
      {lowpass, peakBin / 16, 0.99, 1.01}, {lowpass, peakBin * 8, 0.0, 0.05},
      {highpass, peakBin / 16, 0.0, 0.01}, {highpass, peakBin * 8, 0.9, 1.1},
      {peak, peakBin, 3.5, 4.5},  // low and high in antiphase at the peak: about 2/q
  };
  for (const auto& c : cases) {
    SvfRig rig(c.response, cutoff, resonance);
    const double g = measuredGain(rig, svf::signal, c.bin)[0];
    EXPECT_GE(g, c.low) << c.response << " bin " << c.bin;
    EXPECT_LE(g, c.high) << c.response << " bin " << c.bin;
  }
}

// Passes share f and q: the response of 2n passes is that of one, 2n times.
TEST(FiltersSvf, PassesCascade) {
  for (uint32_t passesField : {1u, 2u, 3u}) {
    for (int k : {20, 100, 300}) {
      SvfRig one(lowpass, 0.6, 0.2);
      SvfRig many(lowpass | fieldBits(svf::passes, passesField), 0.6, 0.2);
      const double single = measuredGain(one, svf::signal, k)[0];
      const double cascaded = measuredGain(many, svf::signal, k)[0];
      EXPECT_NEAR(cascaded, std::pow(single, cascadeLength(passesField)), 1e-9) << passesField << " bin " << k;
    }
  }
}

// Before its first control tick f = q = 0: the high-pass passes the input
// and the low-pass and band-pass are silent. The render loop starts at
// stamp 1, so only a node first reached later meets this.
TEST(FiltersSvf, FirstTickBetweenControlTicks) {
  for (uint32_t response : {lowpass, highpass, bandpass}) {
    SvfRig rig(response, 0.6, 0.3);
    rig.engine.sampleCounter = 2;
    for (int stamp = 2; stamp <= 16; ++stamp) {
      const double x = std::sin(0.4 * stamp);
      rig.set(svf::signal, x);
      ASSERT_EQ(rig.step()[0], response == highpass ? x : 0.0) << response << " stamp " << stamp;
    }
    rig.set(svf::signal, 1.0);
    EXPECT_NE(rig.step()[0], response == highpass ? 1.0 : 0.0) << response;
  }
  SvfRig fresh(lowpass, 0.6, 0.3);
  fresh.set(svf::signal, 1.0);
  EXPECT_GT(fresh.step()[0], 0.0);
}

TEST(FiltersSvf, InputChangesWaitForTheNextControlTick) {
  for (int input : {svf::cutoff, svf::resonance}) {
    SvfRig moved(bandpass, 0.6, 0.3), still(bandpass, 0.6, 0.3);
    for (int stamp = 1; stamp <= 40; ++stamp) {
      const double x = std::sin(0.3 * stamp);
      moved.set(svf::signal, x);
      still.set(svf::signal, x);
      if (stamp == 3) moved.set(input, 0.8);
      const double a = moved.step()[0], b = still.step()[0];
      if (stamp < 17)
        ASSERT_EQ(a, b) << input << " stamp " << stamp;
      else
        ASSERT_NE(a, b) << input << " stamp " << stamp;
    }
  }
}

TEST(FiltersSvf, ValidatorRefusesMorePassesThanTheRecordHolds) {
  for (uint32_t n : {3u, 4u, 15u}) {
    PatchBuilder b;
    PatchRef one = b.constant(1.0f);
    PatchRef filter =
        b.node(type::Svf, Scope::global, {b.master(), one, one}, {static_cast<uint16_t>(1 | fieldBits(svf::passes, n))});
    b.setRoot(type::Mul, {filter, one});
    BuiltPatch patch = b.build();
    const auto problems = validatePatch(patch.words, patch.indices);
    if (n <= svf::largestPassesField) {
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
      ASSERT_FALSE(problems.empty());
      EXPECT_NE(problems.front().find("Svf passes field is above 3"), std::string::npos) << problems.front();
    }
  }
}

}  // namespace
}  // namespace dvz::test
