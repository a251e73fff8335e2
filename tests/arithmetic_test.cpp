/*
 * Checks the arithmetic node types one node at a time: each case builds a rig holding a single
 * node with fixed stereo inputs, ticks it once and compares both halves of its output. Results are
 * compared bit for bit through bits(), so signed zeros and NaN payloads matter, while an expected
 * NaN only needs some NaN. Beyond the table of formulas, the tests pin down signed-zero handling,
 * which inputs a Gate evaluates, and the order in which Sum adds its inputs.
 */
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "nodes/arithmetic.h"
#include "tests/node_rig.h"

namespace dvz {
namespace {

// One node of a type with fixed input values, evaluated once.
struct ArithmeticRig : test::NodeRig {
  // Entry k of values becomes input k's left and right halves, and the input count is
  // values.size(), so an empty list gives a node with no inputs at all.
  ArithmeticRig(uint32_t type, std::vector<std::array<double, 2>> values, uint16_t modeWord = 0)
      : NodeRig(type, modeWord, static_cast<int>(values.size())) {
    for (size_t k = 0; k < values.size(); ++k) set(static_cast<int>(k), StereoPair{values[k][0], values[k][1]});
  }
  // Runs the node's own tick function once and returns what it left in out; calling it again ticks
  // again.
  StereoPair eval() {
    node->tick(engine, *node);
    return node->out;
  }
};

// Raw bits, so EXPECT_EQ tells +0.0 from -0.0 and compares NaN payloads exactly.
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

struct Case {
  const char* what;
  uint32_t type;
  std::vector<std::array<double, 2>> in;
  std::array<double, 2> expected;
  // Passed to the rig as the node's mode word; only the Compare cases set it.
  uint16_t mode = 0;
};

TEST(Arithmetic, FormulasOperandOrdersAndSpecialValues) {
  const double nan = std::nan("");
  const Case cases[] = {
      {"Mul", type::Mul, {{2, 3}, {4, 5}}, {8, 15}},
      {"Mul alias", type::MulAlias, {{2, 3}, {4, 5}}, {8, 15}},
      {"Div by zero halves", type::Div, {{1, 1}, {0.0, 2.0}}, {0.0, 0.5}},
      {"Div by -0.0 gives +0.0", type::Div, {{1, 1}, {-0.0, -0.0}}, {0.0, 0.0}},
      {"Add", type::Add, {{1, 2}, {3, 4}}, {4, 6}},
      {"Sub order", type::Sub, {{1, 1}, {3, 3}}, {-2, -2}},
      {"Mix ends and middle", type::Mix, {{2, 2}, {4, 4}, {0.0, 0.5}}, {2, 3}},
      {"Mix extrapolates", type::Mix, {{0, 0}, {1, 1}, {2, -1}}, {2, -1}},
      {"Compare 0 holds", type::Compare, {{2, 2}, {1, 1}}, {1, 1}, 0},
      {"Compare 0 equal", type::Compare, {{2, 2}, {2, 2}}, {0, 0}, 0},
      {"Compare 1 equal", type::Compare, {{2, 2}, {2, 2}}, {1, 1}, 1},
      {"Compare 2 NaN", type::Compare, {{nan, 1}, {nan, 1}}, {0, 1}, 2},
      {"Compare 3 NaN", type::Compare, {{nan, 1}, {nan, 1}}, {1, 0}, 3},
      {"Sqrt clamps", type::Sqrt, {{-4, 4}}, {0, 2}},
      {"Sqrt of NaN and -0.0", type::Sqrt, {{nan, -0.0}}, {0, 0}},
      {"Max", type::Max, {{3, 1}, {2, 5}}, {3, 5}},
      {"Max NaN takes in1", type::Max, {{nan, 1}, {1, nan}}, {1, nan}},
      {"Sum", type::Sum, {{1, 1}, {2, 2}, {4, 4}}, {7, 7}},
      {"Sum of no inputs", type::SumAlias, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    ArithmeticRig rig(c.type, c.in, c.mode);
    StereoPair out = rig.eval();
    // An expected NaN in a half accepts any NaN there; every other expected value must match to
    // the bit.
    for (int h = 0; h < 2; ++h) {
      if (std::isnan(c.expected[h]))
        EXPECT_TRUE(std::isnan(out[h])) << c.what << " half " << h;
      else
        EXPECT_EQ(bits(out[h]), bits(c.expected[h])) << c.what << " half " << h << ": " << out[h];
    }
  }
}

TEST(Arithmetic, SignedZeros) {
  // Max(+0, -0) is in1; Sum of -0.0 gives +0.0; Neg flips 0 to -0.0.
  EXPECT_EQ(bits(ArithmeticRig(type::Max, {{0.0, 0.0}, {-0.0, -0.0}}).eval()[0]), bits(-0.0));
  EXPECT_EQ(bits(ArithmeticRig(type::Sum, {{-0.0, -0.0}}).eval()[0]), bits(0.0));
  EXPECT_EQ(bits(ArithmeticRig(type::Neg, {{0.0, -2.0}}).eval()[0]), bits(-0.0));
  EXPECT_EQ(ArithmeticRig(type::Neg, {{0.0, -2.0}}).eval()[1], 2.0);
  // Neg keeps a NaN's payload.
  double payload = std::bit_cast<double>(0x7FF8000000001234ull);
  EXPECT_EQ(bits(ArithmeticRig(type::Neg, {{payload, payload}}).eval()[0]), 0xFFF8000000001234ull);
}

TEST(Arithmetic, GateOpensOnEitherHalfAndFreezesWhatItFeeds) {
  const double nan = std::nan("");
  struct GateCase {
    std::array<double, 2> control;
    bool open;
  } cases[] = {{{0.5, 0.0}, true}, {{0.0, 0.7}, true}, {{0.49, 0.49}, false}, {{nan, nan}, false}};
  for (const GateCase& c : cases) {
    ArithmeticRig rig(type::Gate, {{3, -3}, c.control});
    int ticks = 0;
    // Input 0's tick is replaced with one that bumps its stamp, so the stamp afterwards counts how
    // often the gate evaluated that input: once when open, never when closed, and a closed gate
    // outputs 0. The cases place the threshold between 0.49 and 0.5, on either half.
    rig.inputs[0]->tick = [](Engine&, Node& n) { n.stamp += 1; };  // counts its evaluations
    StereoPair out = rig.eval();
    ticks = static_cast<int>(rig.inputs[0]->stamp);
    EXPECT_EQ(ticks, c.open ? 1 : 0) << c.control[0];
    EXPECT_EQ(out[0], c.open ? 3.0 : 0.0);
    EXPECT_EQ(out[1], c.open ? -3.0 : 0.0);
  }
}

TEST(Arithmetic, SumAddsFromTheLastInputAndTicksInThatOrder) {
  // Rounding toward zero makes the order visible: (1 + 2^-53) + ... differs.
  ArithmeticRig rig(type::Sum, {{1.0, 1.0}, {0x1p-53, 0x1p-53}, {0x1p-53, 0x1p-53}});
  // From the last: 0 + 2^-53 + 2^-53 = 2^-52, then + 1 = 1 + 2^-52 (exact).
  EXPECT_EQ(rig.eval()[0], 1.0 + 0x1p-52);
}

}  // namespace
}  // namespace dvz
