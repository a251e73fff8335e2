#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace dvz {
namespace {

void holdValue(Engine&, Node&) {}

// One node of a type with fixed input values, evaluated once.
struct ArithmeticRig {
  RenderFpMode mode;
  Engine engine;
  std::vector<std::unique_ptr<Node>> inputs;
  std::unique_ptr<Node> node = std::make_unique<Node>();
  uint16_t param = 0;

  ArithmeticRig(uint32_t type, std::vector<std::array<double, 2>> values, uint16_t modeWord = 0) {
    param = modeWord;
    node->type = type;
    node->tick = NodeTypeTable[type].tick;
    node->params = &param;
    node->inputCount = static_cast<uint32_t>(values.size());
    for (size_t k = 0; k < values.size(); ++k) {
      inputs.push_back(std::make_unique<Node>());
      inputs.back()->tick = holdValue;
      inputs.back()->out = StereoPair{values[k][0], values[k][1]};
      node->inputs[k] = inputs.back().get();
    }
    engine.sampleCounter = 1;
  }
  StereoPair eval() {
    node->tick(engine, *node);
    return node->out;
  }
};

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

struct Case {
  const char* what;
  uint32_t type;
  std::vector<std::array<double, 2>> in;
  std::array<double, 2> expected;
  uint16_t mode = 0;
};

TEST(Arithmetic, FormulasOperandOrdersAndSpecialValues) {
  const double nan = std::nan("");
  const Case cases[] = {
      {"Mul", 0, {{2, 3}, {4, 5}}, {8, 15}},
      {"Mul alias", 15, {{2, 3}, {4, 5}}, {8, 15}},
      {"Div by zero halves", 16, {{1, 1}, {0.0, 2.0}}, {0.0, 0.5}},
      {"Div by -0.0 gives +0.0", 16, {{1, 1}, {-0.0, -0.0}}, {0.0, 0.0}},
      {"Add", 17, {{1, 2}, {3, 4}}, {4, 6}},
      {"Sub order", 18, {{1, 1}, {3, 3}}, {-2, -2}},
      {"Mix ends and middle", 20, {{2, 2}, {4, 4}, {0.0, 0.5}}, {2, 3}},
      {"Mix extrapolates", 20, {{0, 0}, {1, 1}, {2, -1}}, {2, -1}},
      {"Compare 0 holds", 25, {{2, 2}, {1, 1}}, {1, 1}, 0},
      {"Compare 0 equal", 25, {{2, 2}, {2, 2}}, {0, 0}, 0},
      {"Compare 1 equal", 25, {{2, 2}, {2, 2}}, {1, 1}, 1},
      {"Compare 2 NaN", 25, {{nan, 1}, {nan, 1}}, {0, 1}, 2},
      {"Compare 3 NaN", 25, {{nan, 1}, {nan, 1}}, {1, 0}, 3},
      {"Sqrt clamps", 46, {{-4, 4}}, {0, 2}},
      {"Sqrt of NaN and -0.0", 46, {{nan, -0.0}}, {0, 0}},
      {"Max", 48, {{3, 1}, {2, 5}}, {3, 5}},
      {"Max NaN takes in1", 48, {{nan, 1}, {1, nan}}, {1, nan}},
      {"Sum", 2, {{1, 1}, {2, 2}, {4, 4}}, {7, 7}},
      {"Sum of no inputs", 21, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    ArithmeticRig rig(c.type, c.in, c.mode);
    StereoPair out = rig.eval();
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
  EXPECT_EQ(bits(ArithmeticRig(48, {{0.0, 0.0}, {-0.0, -0.0}}).eval()[0]), bits(-0.0));
  EXPECT_EQ(bits(ArithmeticRig(2, {{-0.0, -0.0}}).eval()[0]), bits(0.0));
  EXPECT_EQ(bits(ArithmeticRig(45, {{0.0, -2.0}}).eval()[0]), bits(-0.0));
  EXPECT_EQ(ArithmeticRig(45, {{0.0, -2.0}}).eval()[1], 2.0);
  // Neg keeps a NaN's payload.
  double payload = std::bit_cast<double>(0x7FF8000000001234ull);
  EXPECT_EQ(bits(ArithmeticRig(45, {{payload, payload}}).eval()[0]), 0xFFF8000000001234ull);
}

TEST(Arithmetic, GateOpensOnEitherHalfAndFreezesWhatItFeeds) {
  const double nan = std::nan("");
  struct GateCase {
    std::array<double, 2> control;
    bool open;
  } cases[] = {{{0.5, 0.0}, true}, {{0.0, 0.7}, true}, {{0.49, 0.49}, false}, {{nan, nan}, false}};
  for (const GateCase& c : cases) {
    ArithmeticRig rig(28, {{3, -3}, c.control});
    int ticks = 0;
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
  ArithmeticRig rig(2, {{1.0, 1.0}, {0x1p-53, 0x1p-53}, {0x1p-53, 0x1p-53}});
  // From the last: 0 + 2^-53 + 2^-53 = 2^-52, then + 1 = 1 + 2^-52 (exact).
  EXPECT_EQ(rig.eval()[0], 1.0 + 0x1p-52);
}

}  // namespace
}  // namespace dvz
