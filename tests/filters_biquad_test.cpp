#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "engine/validate.h"
#include "nodes/arithmetic.h"
#include "nodes/biquad.h"
#include "tests/filter_response.h"
#include "tools/authoring/patch_builder.h"

namespace dvz::test {
namespace {

using std::numbers::pi;

struct BiquadRig : NodeRig {
  BiquadRig(uint32_t param, StereoPair cutoff, StereoPair resonance, StereoPair shelf) : NodeRig("Biquad", param) {
    set(biquad::cutoff, cutoff);
    set(biquad::resonance, resonance);
    set(biquad::shelf, shelf);
  }
  BiquadState& biquad() { return state<BiquadState>(); }
};

// Second-order coefficients, a0 not divided out.
struct Design {
  double b0, b1, b2, a0, a1, a2;
};

// The cookbook designs with the true sine and cosine.
Design cookbook(uint32_t kind, double q, double shelfInput, double sn, double cs) {
  const double alpha = sn / (2 * q);
  const double a = std::pow(2.0, (shelfInput - 0.75) * 64 / 6);
  const double s = 2 * std::sqrt(a) * alpha;
  switch (kind) {
    case biquad::lowpass: return {(1 - cs) / 2, 1 - cs, (1 - cs) / 2, 1 + alpha, -2 * cs, 1 - alpha};
    case biquad::highpass: return {(1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + alpha, -2 * cs, 1 - alpha};
    case biquad::bandpass: return {sn / 2, 0, -sn / 2, 1 + alpha, -2 * cs, 1 - alpha};
    case biquad::lowShelf:
      return {a * ((a + 1) - (a - 1) * cs + s), 2 * a * ((a - 1) - (a + 1) * cs), a * ((a + 1) - (a - 1) * cs - s),
              (a + 1) + (a - 1) * cs + s, -2 * ((a - 1) + (a + 1) * cs), (a + 1) + (a - 1) * cs - s};
    default:
      return {a * ((a + 1) + (a - 1) * cs + s), -2 * a * ((a - 1) + (a + 1) * cs), a * ((a + 1) + (a - 1) * cs - s),
              (a + 1) - (a - 1) * cs + s, 2 * ((a - 1) - (a + 1) * cs), (a + 1) - (a - 1) * cs - s};
  }
}

double magnitude(const Design& d, double omega, int sections) {
  const std::complex<double> z1 = std::polar(1.0, -omega), z2 = z1 * z1;
  const std::complex<double> h = (d.b0 + d.b1 * z1 + d.b2 * z2) / (d.a0 + d.a1 * z1 + d.a2 * z2);
  return std::pow(std::abs(h), sections);
}

// What the node stores for one half, as a design with a0 = 1.
Design stored(BiquadState& s, int half) { return {s.b0[half], s.b1[half], s.b2[half], 1.0, s.a1[half], s.a2[half]}; }

// fastSin is within 0.0011 of the sine: the response of the node's design
// may lie as far from the true one as the worst of the designs with sine
// and cosine moved by that much.
double fastSinTolerance(uint32_t kind, double w, double q, double shelfInput, double omega, int sections) {
  constexpr double sinError = 0.0011;
  const double sn = std::sin(w * pi), cs = std::cos(w * pi);
  const double exact = magnitude(cookbook(kind, q, shelfInput, sn, cs), omega, sections);
  double worst = 0;
  for (double ds : {-sinError, sinError})
    for (double dc : {-sinError, sinError})
      worst = std::max(worst, std::abs(magnitude(cookbook(kind, q, shelfInput, sn + ds, cs + dc), omega, sections) - exact));
  return worst + 1e-9;
}

TEST(FiltersBiquad, MeasuredResponseIsTheDesignsAndTheCookbooksWithinFastSinError) {
  struct Case {
    const char* what;
    uint32_t kind;
    uint32_t sectionsField;
    double cutoff, resonance, shelf;
  } cases[] = {
      {"lowpass Q 1 at 2756 Hz", biquad::lowpass, 0, 0.7, 0.0, 0.75},
      {"lowpass Q 4 at 689 Hz", biquad::lowpass, 0, 0.5, 0.2, 0.75},
      {"highpass Q 2", biquad::highpass, 0, 0.7, 0.1, 0.75},
      {"bandpass Q 2", biquad::bandpass, 0, 0.7, 0.1, 0.75},
      {"low shelf +6 dB", biquad::lowShelf, 0, 0.6, 0.0, 0.796875},
      {"high shelf -5 dB", biquad::highShelf, 0, 0.75, 0.05, 0.71},
      {"four lowpass sections", biquad::lowpass, 2, 0.7, 0.0, 0.75},
      {"two highpass sections", biquad::highpass, 1, 0.55, 0.0, 0.75},
  };
  const int bins[] = {8, 41, 123, 256, 410, 1024, 1843};
  for (const Case& c : cases) {
    const uint32_t param = fieldBits(biquad::kind, c.kind) | fieldBits(biquad::sections, c.sectionsField);
    const int sections = cascadeLength(c.sectionsField);
    const double w = std::pow(2.0, 10 * c.cutoff - 10);
    const double q = std::pow(2.0, 10 * c.resonance);
    for (int k : bins) {
      BiquadRig rig(param, splat(c.cutoff), splat(c.resonance), splat(c.shelf));
      const double omega = 2 * pi * k / dftLength;
      const StereoPair gain = measuredGain(rig, biquad::signal, k);
      const double designed = magnitude(stored(rig.biquad(), 0), omega, sections);
      EXPECT_NEAR(gain[0], designed, 1e-6 * std::max(1.0, designed)) << c.what << " bin " << k;
      EXPECT_EQ(gain[0], gain[1]) << c.what << " bin " << k;
      const double exact = magnitude(cookbook(c.kind, q, c.shelf, std::sin(w * pi), std::cos(w * pi)), omega, sections);
      EXPECT_NEAR(designed, exact, fastSinTolerance(c.kind, w, q, c.shelf, omega, sections)) << c.what << " bin " << k;
    }
  }
}

// The Part's own numbers: a plain low-pass settles at a constant input,
// the band-pass peaks at Q and settles at 0, shelves at 0.75 pass the
// signal and at 0.796875 lift their band by about 6 dB.
TEST(FiltersBiquad, SettledLevelsPeakAndShelfGains) {
  {
    BiquadRig lowpass(biquad::lowpass, splat(0.6), splat(0.0), splat(0.75));
    BiquadRig bandpass(biquad::bandpass, splat(0.6), splat(0.1), splat(0.75));
    lowpass.set(biquad::signal, 1.0);
    bandpass.set(biquad::signal, 1.0);
    for (int n = 0; n < 20000; ++n) lowpass.step(), bandpass.step();
    EXPECT_NEAR(lowpass.node->out[0], 1.0, 1e-12);
    EXPECT_NEAR(bandpass.node->out[1], 0.0, 1e-12);
  }
  {
    // Cutoff 0.7 is 2^-3 of Nyquist: 512 of the 4096 bins.
    BiquadRig bandpass(biquad::bandpass, splat(0.7), splat(0.1), splat(0.75));
    EXPECT_NEAR(measuredGain(bandpass, biquad::signal, 256)[0], 2.0, 0.01);
  }
  struct Shelf {
    uint32_t kind;
    double shelf;
    double lowGain, highGain;  // at bin 4 and bin 2000 of 4096, cutoff near bin 256
  } shelves[] = {
      {biquad::lowShelf, 0.75, 1.0, 1.0},
      {biquad::highShelf, 0.75, 1.0, 1.0},
      {biquad::lowShelf, 0.796875, 2.0, 1.0},
      {biquad::highShelf, 0.796875, 1.0, 2.0},
      {biquad::lowShelf, 0.703125, 0.5, 1.0},
  };
  for (const Shelf& s : shelves) {
    BiquadRig low(s.kind, splat(0.6), splat(0.0), splat(s.shelf));
    BiquadRig high(s.kind, splat(0.6), splat(0.0), splat(s.shelf));
    EXPECT_NEAR(measuredGain(low, biquad::signal, 4)[0], s.lowGain, 0.01 * s.lowGain) << s.kind << " " << s.shelf;
    EXPECT_NEAR(measuredGain(high, biquad::signal, 2000)[0], s.highGain, 0.01 * s.highGain) << s.kind << " " << s.shelf;
  }
}

TEST(FiltersBiquad, MapCutoff) {
  NodeRig input("Constant", 0, 0);  // a node whose out the test sets
  input.voice.freq = StereoPair{0.01, 0.125};
  const uint32_t square = fieldBits(biquad::square, 1), keytrack = fieldBits(biquad::keytrack, 1);
  const double top = 0.997650146484375;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    uint32_t param;
    StereoPair x;
    StereoPair expected;
    double tolerance;
  } cases[] = {
      {0, {1.0, 3.0}, {top, top}, 0},
      {0, {0.0, 0.5}, {std::pow(2.0, -10), std::pow(2.0, -5)}, 1e-6},
      {0, {-0.5, 0.95}, {std::pow(2.0, -15), std::sqrt(0.5)}, 1e-6},  // no lower limit; fastExp2's error
      {0, {nan, nan}, {top, top}, 0},
      {square, {-0.5, 0.5}, {0.25, 0.25}, 0},
      {square, {2.0, 0.0}, {top, 0.0}, 0},
      {square, {nan, 0.1}, {top, 0.1 * 0.1}, 0},
      {keytrack, {0.3, nan}, {0.02, 0.25}, 0},  // the cutoff input is not read
      {keytrack | square, {0.3, 0.3}, {0.02, 0.25}, 0},
  };
  for (const Case& c : cases) {
    input.node->out = c.x;
    const StereoPair w = mapCutoff(input.engine, *input.node, c.param);
    for (int h = 0; h < 2; ++h) EXPECT_NEAR(w[h], c.expected[h], c.tolerance * c.expected[h]) << c.param << " " << c.x[h];
  }
  // Every 0.1 of cutoff is one octave.
  input.node->out = StereoPair{0.3, 0.4};
  const StereoPair w = mapCutoff(input.engine, *input.node, 0);
  EXPECT_NEAR(w[1] / w[0], 2.0, 1e-6);
}

TEST(FiltersBiquad, KeyTrackingFollowsTheVoiceAtControlTicks) {
  BiquadRig rig(biquad::lowpass | fieldBits(biquad::keytrack, 1), splat(0.0), splat(0.0), splat(0.75));
  BiquadRig reference(biquad::lowpass, splat(0.5), splat(0.0), splat(0.75));
  rig.voice.freq = splat(std::pow(2.0, -6));  // twice that is mapCutoff(0.5)
  rig.step();
  reference.step();
  const double referenceB0 = reference.biquad().b0[0];
  EXPECT_NEAR(rig.biquad().b0[0], referenceB0, 1e-9 * referenceB0);
  rig.voice.freq = splat(std::pow(2.0, -4));
  for (int n = 2; n <= 16; ++n) rig.step();
  EXPECT_NEAR(rig.biquad().b0[0], referenceB0, 1e-9 * referenceB0);
  rig.step();  // stamp 17
  EXPECT_GT(rig.biquad().b0[0], 10 * referenceB0);
}

// The first tick of a fresh node is a control tick, so it already filters;
// a node first evaluated between control ticks outputs 0 until the next one.
// Input changes wait for the next control tick.
TEST(FiltersBiquad, FirstTickAndControlTicks) {
  BiquadRig fresh(biquad::lowpass, splat(0.6), splat(0.0), splat(0.75));
  fresh.set(biquad::signal, 1.0);
  const StereoPair first = fresh.step();
  EXPECT_GT(first[0], 0.0);
  EXPECT_EQ(first[0], fresh.biquad().b0[0]);
  // a0 is kept undivided: 1 + alpha, alpha = sin(w pi) / 2 at Q = 1.
  EXPECT_NEAR(fresh.biquad().a0[0], 1 + std::sin(std::pow(2.0, -4) * pi) / 2, 0.0011);

  BiquadRig late(biquad::lowpass, splat(0.6), splat(0.0), splat(0.75));
  late.engine.sampleCounter = 2;
  late.set(biquad::signal, 1.0);
  for (int stamp = 2; stamp <= 16; ++stamp) ASSERT_EQ(late.step()[0], 0.0) << stamp;
  EXPECT_GT(late.step()[0], 0.0);

  BiquadRig moved(biquad::lowpass, splat(0.6), splat(0.0), splat(0.75));
  BiquadRig still(biquad::lowpass, splat(0.6), splat(0.0), splat(0.75));
  for (int stamp = 1; stamp <= 40; ++stamp) {
    const double x = std::sin(0.3 * stamp);
    moved.set(biquad::signal, x);
    still.set(biquad::signal, x);
    if (stamp == 5) moved.set(biquad::cutoff, 0.9);
    const StereoPair a = moved.step(), b = still.step();
    if (stamp < 17)
      ASSERT_EQ(a[0], b[0]) << stamp;
    else
      ASSERT_NE(a[0], b[0]) << stamp;
  }
}

// Left and right run the same formulas on their own halves.
TEST(FiltersBiquad, HalvesAreIndependent) {
  BiquadRig both(biquad::highShelf, StereoPair{0.5, 0.8}, StereoPair{0.0, 0.2}, StereoPair{0.8, 0.7});
  BiquadRig left(biquad::highShelf, splat(0.5), splat(0.0), splat(0.8));
  BiquadRig right(biquad::highShelf, splat(0.8), splat(0.2), splat(0.7));
  for (int n = 0; n < 500; ++n) {
    const double x = std::sin(0.05 * n * n);
    both.set(biquad::signal, StereoPair{x, -x});
    left.set(biquad::signal, x);
    right.set(biquad::signal, -x);
    const StereoPair y = both.step();
    ASSERT_EQ(y[0], left.step()[0]) << n;
    ASSERT_EQ(y[1], right.step()[1]) << n;
  }
}

// Kinds the design table leaves without a response set no coefficients:
// silence, never a NaN from dividing by the zero a0.
TEST(FiltersBiquad, KindsWithoutAResponseAreSilent) {
  for (uint32_t kind : {3u, 4u, 5u, 6u, 9u, 12u, 15u}) {
    BiquadRig rig(kind | fieldBits(biquad::sections, 2), splat(0.6), splat(0.1), splat(0.8));
    for (int n = 0; n < 100; ++n) {
      rig.set(biquad::signal, std::sin(0.1 * n));
      const StereoPair y = rig.step();
      ASSERT_EQ(y[0], 0.0) << kind;
      ASSERT_EQ(y[1], 0.0) << kind;
    }
  }
}

TEST(FiltersBiquad, ValidatorRefusesMoreSectionsThanTheRecordHolds) {
  for (uint32_t n : {4u, 5u, 15u}) {
    PatchBuilder b;
    PatchRef one = b.constant(1.0f);
    PatchRef filter =
        b.node(type::Biquad, Scope::global, {b.master(), one, one, one}, {static_cast<uint16_t>(fieldBits(biquad::sections, n))});
    b.setRoot(type::Mul, {filter, one});
    BuiltPatch patch = b.build();
    const auto problems = validatePatch(patch.words, patch.indices);
    if (n <= biquad::largestSectionsField) {
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
      ASSERT_FALSE(problems.empty());
      EXPECT_NE(problems.front().find("Biquad sections field is above 4"), std::string::npos) << problems.front();
    }
  }
}

}  // namespace
}  // namespace dvz::test
