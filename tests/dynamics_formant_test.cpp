/*
 * Checks the Formant node, which runs five parallel two-pole resonators whose coefficients come
 * from one of 25 table rows chosen by the node's parameter. The first tick allocates a buffer once
 * and fills it for every row, five StereoPair records per formant with c0, c1 and c2 first. The
 * tests read those records back and compare them with the resonator formulas, the settled DC level
 * and the measured sine gain. The patch validator is also checked to refuse rows past 24.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/validate.h"
#include "nodes/formant.h"
#include "tests/filter_response.h"
#include "tests/node_rig.h"
#include "tools/authoring/patch_builder.h"

namespace dvz::test {
namespace {

constexpr int rate = 44100;

// c0, c1, c2 of formant k (0-4) of a row, from the node's buffer.
struct Coefficients {
  double c0, c1, c2;
};
// Each formant owns five consecutive records and each row owns five formants, so row 20, formant 2
// starts at record 5 * (5 * 20 + 2) = 510; only the left half of each record is read.
Coefficients coefficientsOf(const Node& node, int row, int k) {
  const StereoPair* record = node.buffer + 5 * (5 * row + k);
  return {record[0][0], record[1][0], record[2][0]};
}

TEST(DynamicsFormant, FirstTickBuildsTheBufferAndAlreadyFilters) {
  NodeRig rig("Formant", 20);
  rig.set(formant::signal, 1.0);
  rig.set(formant::gain, 1.0);
  // The flag is clear before the first step; the step that builds the buffer sets both of its
  // halves to 1.
  EXPECT_FALSE(flagSet(*rig.node));
  const StereoPair out = rig.step();
  ASSERT_NE(rig.node->buffer, nullptr);
  EXPECT_EQ(rig.node->flag[0], 1.0);
  EXPECT_EQ(rig.node->flag[1], 1.0);
  double sumC0 = 0;
  for (int k = 0; k < 5; ++k) sumC0 += coefficientsOf(*rig.node, 20, k).c0;
  EXPECT_GT(sumC0, 0.0);
  // With no history, each resonator's first output is c0 times its input, so input 1 at gain 1
  // gives exactly the sum of the five c0 values.
  EXPECT_NEAR(out[0], sumC0, 1e-15);
  StereoPair* buffer = rig.node->buffer;
  rig.step();
  EXPECT_EQ(rig.node->buffer, buffer);  // built once
}

// Coefficients against the resonator they stand for: radius e^(-pi B / fs),
// c1 = 2 R cos(2 pi F / fs), c2 = -R^2, and unity DC gain before 2^(-A/6),
// within the kernels' errors (fastExp2 about 1e-5 relative, fastSin 1e-3).
TEST(DynamicsFormant, CoefficientsAreTheTablesResonators) {
  struct Row {
    int row;
    int A[5], B[5], F[5];
  };
  const Row rows[] = {
      {0, {0, 6, 32, 20, 50}, {80, 90, 120, 130, 140}, {800, 1150, 2900, 3900, 4950}},
      {12, {0, 24, 24, 36, 36}, {40, 90, 100, 120, 120}, {270, 1850, 2900, 3350, 3590}},
      {24, {0, 20, 32, 28, 36}, {40, 80, 100, 120, 120}, {350, 600, 2400, 2675, 2950}},
  };
  // A row-0 node is stepped once, yet rows 12 and 24 are read from its buffer, because the first
  // tick fills the coefficients of every row.
  NodeRig rig("Formant", 0);
  rig.step();
  for (const Row& r : rows) {
    for (int k = 0; k < 5; ++k) {
      const Coefficients c = coefficientsOf(*rig.node, r.row, k);
      // Bandwidth sets the pole radius: B = 80 Hz gives e^(-pi * 80 / 44100), about 0.9943.
      const double radius = std::exp(-std::numbers::pi * r.B[k] / rate);
      EXPECT_NEAR(c.c2, -radius * radius, 1e-9) << "row " << r.row << " formant " << k;
      EXPECT_NEAR(c.c1, 2 * radius * std::cos(2 * std::numbers::pi * r.F[k] / rate), 2e-3)
          << "row " << r.row << " formant " << k;  // fastSin's error
      // At z = 1 a resonator's gain is c0 / (1 - c1 - c2), so a formant with A = 6 must give 0.5
      // here.
      EXPECT_NEAR(c.c0 / (1 - c.c1 - c.c2), std::exp2(-r.A[k] / 6.0), 2e-5 * std::exp2(-r.A[k] / 6.0)) << "row " << r.row << " formant " << k;
    }
  }
}

TEST(DynamicsFormant, ConstantInputSettlesAtTheSumOfTheFormantLevels) {
  struct Case {
    int row;
    double levelSum;  // 2^(-A1/6) + ... + 2^(-A5/6)
  };
  // Each entry is the sum of its row's five DC levels; row 0's A values of 0, 6, 32, 20 and 50
  // give 1 + 0.5 plus three small terms.
  const Case cases[] = {{20, 2.2518}, {0, 1.0 + 0.5 + std::exp2(-32 / 6.0) + std::exp2(-20 / 6.0) + std::exp2(-50 / 6.0)},
                        {15, 1.0 + 0.5 + std::exp2(-7 / 6.0) + std::exp2(-8 / 6.0) + std::exp2(-22 / 6.0)}};
  for (const Case& c : cases) {
    NodeRig rig("Formant", static_cast<uint32_t>(c.row));
    rig.set(formant::signal, StereoPair{0.4, -0.2});
    rig.set(formant::gain, 0.5);
    StereoPair out{};
    // One second of samples lets every resonator settle, so the output is gain times input times
    // the row's level sum: 0.5 * 0.4 * levelSum on the left.
    for (int n = 0; n < rate; ++n) out = rig.step();
    EXPECT_NEAR(out[0], 0.5 * 0.4 * c.levelSum, 1e-4) << "row " << c.row;
    EXPECT_NEAR(out[1], 0.5 * -0.2 * c.levelSum, 1e-4) << "row " << c.row;
  }
}

// Measured sine response against the five resonators of the node's own
// coefficients, at the formant centres and between them.
TEST(DynamicsFormant, MeasuredResponseMatchesItsResonators) {
  const int row = 21;
  const int frequencies[] = {200, 400, 1000, 1620, 2400, 2800, 3100, 6000};
  for (int hz : frequencies) {
    NodeRig rig("Formant", row);
    rig.set(formant::gain, 1.0);
    const double gain = wholeHzGain(hz, [&](double x) {
      rig.set(formant::signal, x);
      return rig.step()[0];
    });
    // z1 is e^(-j 2 pi f / fs), the unit delay at the test frequency; the five resonators run in
    // parallel, so their complex responses add before the magnitude is taken.
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / rate);
    std::complex<double> sum = 0;
    for (int k = 0; k < 5; ++k) {
      const Coefficients c = coefficientsOf(*rig.node, row, k);
      sum += c.c0 / (1.0 - c.c1 * z1 - c.c2 * z1 * z1);
    }
    EXPECT_NEAR(gain, std::abs(sum), 1e-4 * std::abs(sum)) << hz << " Hz";
  }
}

TEST(DynamicsFormant, GainScalesEverySampleAndRowsShareOneBufferLayout) {
  NodeRig plain("Formant", 3), silent("Formant", 3), inverted("Formant", 3), other("Formant", 22);
  plain.set(formant::gain, 0.7);
  silent.set(formant::gain, 0.0);
  inverted.set(formant::gain, -0.7);
  for (int n = 0; n < 500; ++n) {
    const double x = std::sin(n * 0.05) + (n % 7) * 0.1;
    for (NodeRig* rig : {&plain, &silent, &inverted, &other}) rig->set(formant::signal, x);
    const double a = plain.step()[0];
    ASSERT_EQ(silent.step()[0], 0.0);
    ASSERT_EQ(inverted.step()[0], -a);  // rounding toward zero is symmetric
    other.step();
  }
  // Coefficients (not the states) of all rows are identical in both nodes.
  for (int i = 0; i < 125; ++i)
    for (int j = 0; j < 3; ++j)
      ASSERT_EQ(std::memcmp(&plain.node->buffer[5 * i + j], &other.node->buffer[5 * i + j], 16), 0) << i << " " << j;
}

TEST(DynamicsFormant, RowsBeyondTheTableAreRefused) {
  // Row 24 is the last valid row; rows 25 and 0xFFFF must each produce a problem naming the 0-24
  // range.
  for (uint16_t row : {24, 25, 0xFFFF}) {
    PatchBuilder b;
    b.setRoot(type::Mul, {b.node(type::Formant, Scope::global, {b.constant(0.5f), b.constant(1.0f)}, {row}),
                          b.constant(1.0f)});
    BuiltPatch patch = b.build();
    auto problems = validatePatch(patch.words, patch.indices);
    if (row <= 24) {
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
      ASSERT_FALSE(problems.empty());
      EXPECT_NE(problems.front().find("Formant row is not 0-24"), std::string::npos) << problems.front();
    }
  }
}

}  // namespace
}  // namespace dvz::test
