// The formula node: every opcode's result and operand order, the programs
// the song language compiles, and the patch check that refuses programs the
// node could not run.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "engine/validate.h"
#include "nodes/formula.h"
#include "tests/node_rig.h"
#include "tools/authoring/patch_builder.h"
#include "tools/lang/formula.h"

namespace dvz::test {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct FormulaRig : NodeRig {
  explicit FormulaRig(std::vector<uint8_t> program) : NodeRig("Formula") { setParamWords(programWords(program)); }
  FormulaState& vars() { return state<FormulaState>(); }
};

std::vector<uint8_t> compiled(const std::string& text) {
  std::vector<Token> tokens;
  SourcePos pos;
  std::string error;
  EXPECT_TRUE(tokenize(text, tokens, pos, error)) << error;
  tokens.pop_back();  // the end token
  std::vector<uint8_t> program;
  FormulaError problem;
  EXPECT_TRUE(compileFormula(tokens, program, problem)) << text << ": " << problem.message;
  return program;
}

uint64_t bitsOfDouble(double v) { return std::bit_cast<uint64_t>(v); }

// The example program of the clipper, byte for byte.
TEST(Formula, TheClipperExample) {
  FormulaRig rig({0x23, 0x00, 0x00, 0x00, 0x3F, 0x24, 0x01, 0x0D, 0x00, 0x33, 0x33, 0xBF, 0x0E, 0x60, 0x80});
  struct Case {
    double in0, in1, expected;
  };
  const Case cases[] = {{0.2, 0, 0.2}, {0.9, 0, 0.5}, {0.9, 0.25, 0.75}, {-2, 0, -0.6999969482421875}, {-0.3, 0, -0.3}};
  for (const Case& c : cases) {
    rig.set(0, c.in0);
    rig.set(1, c.in1);
    EXPECT_EQ(rig.step()[0], c.expected) << c.in0 << " " << c.in1;
  }
}

// Every expression form of the language through the node, with in0 = 0.75
// and in1 = -2 (left) or 3 (right) where the halves matter.
TEST(Formula, EveryExpressionFormRunsAndGivesItsValue) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double expected[2];
    double tolerance = 0;  // for the approximating kernels
  };
  const Case cases[] = {
      {"out = in0 + in1", {-1.25, 3.75}},
      {"out = in0 * in1", {-1.5, 2.25}},
      {"out = in0 - in1", {2.75, -2.25}},
      {"out = in1 / in0", {-2 / 0.75, 4}},
      {"out = in0 / 0", {inf, inf}},
      {"out = in1 % in0", {0.25, 0}},
      {"out = -in1", {2, -3}},
      {"out = min(in0, in1)", {-2, 0.75}},
      {"out = max(in0, in1)", {0.75, 3}},
      {"out = (in0 < in1) & 5", {0, 5}},
      {"out = (in0 <= 0.75) & 5", {5, 5}},
      {"out = (in0 > in1) & 5", {5, 0}},
      {"out = (in1 >= 3) & 5", {0, 5}},
      {"out = (in1 == 3) & 5", {0, 5}},
      {"out = (in1 != 3) & 5", {5, 0}},
      {"out = ((in1 == 3) | (in1 < 0)) & 5", {5, 5}},
      {"out = tri(0.25, 0.5)", {0, 0}},
      {"out = tri(0.75, 0.5)", {0, 0}},
      {"out = tri(0.5, 0.5)", {1, 1}},
      {"out = tri(0.875, 0.75)", {0, 0}},
      {"out = pulse(0.25, 0.5)", {1, 1}},
      {"out = pulse(0.5, 0.5)", {-1, -1}},
      {"out = lerp(1, 3, 0.25)", {1.5, 1.5}},
      {"out = select(in1, 7, 9)", {7, 9}},
      {"out = select(in1 > 0, 7, 9)", {9, 7}},
      {"out = select(neg(0), 7, 9)", {7, 7}},
      {"out = until(1, 4)", {4, 4}},
      {"out = abs(in1)", {2, 3}},
      {"out = sqrt(in1 * in1)", {2, 3}},
      {"out = ceil(in0)", {1, 1}},
      {"out = floor(in0 - 1)", {-1, -1}},
      {"out = sq(in1)", {4, 9}},
      {"out = cos(0)", {1, 1}, 1e-6},
      {"out = sin(0)", {0, 0}},
      {"out = exp2(3)", {8, 8}, 1e-5},
      {"out = log2(1)", {0, 0}},
      {"out = pi", {3.1415926535846666, 3.1415926535846666}},
      {"out = tau", {6.283185307169333, 6.283185307169333}},
      {"out = angle", {0, 0}},
      {"out = freq", {440, 440}, 1e-9},
      {"out = note", {0.5, 0.5}},
      {"out = velocity", {0.25, 0.25}},
      {"out = trigger", {1, 1}},
      {"out = gate", {1, 1}},
      {"out = spare", {0, 0}},
      {"v5 = in0 * 2\nout = v5 + 1", {2.5, 2.5}},
      {"x = 3; out = x * x", {9, 9}},
  };
  for (const Case& c : cases) {
    FormulaRig rig(compiled(c.text));
    rig.set(0, 0.75);
    rig.set(1, StereoPair{-2, 3});
    rig.voice.freq = splat(440.0 / 44100);
    rig.voice.noteValue = splat(0.5);
    rig.voice.velocity = splat(0.25);
    rig.voice.trigger = splat(1.0);
    rig.voice.gate = splat(1.0);
    const StereoPair out = rig.step();
    for (int half = 0; half < 2; ++half) {
      if (c.tolerance > 0)
        EXPECT_NEAR(out[half], c.expected[half], c.tolerance) << c.text;
      else
        EXPECT_EQ(out[half], c.expected[half]) << c.text << " half " << half;
    }
  }
}

TEST(Formula, MasksNaNsAndSignedZeros) {
  FormulaRig ne(compiled("out = in0 != in1"));
  ne.set(0, StereoPair{nan, 1});
  ne.set(1, StereoPair{nan, 1});
  StereoPair out = ne.step();
  EXPECT_EQ(bitsOfDouble(out[0]), ~uint64_t{0});  // unordered counts as not equal
  EXPECT_EQ(bitsOfDouble(out[1]), 0u);

  FormulaRig eq(compiled("out = in0 == in1"));
  eq.set(0, StereoPair{nan, -0.0});
  eq.set(1, StereoPair{nan, 0.0});
  out = eq.step();
  EXPECT_EQ(bitsOfDouble(out[0]), 0u);
  EXPECT_EQ(bitsOfDouble(out[1]), ~uint64_t{0});

  FormulaRig negZero(compiled("out = neg(0)"));
  EXPECT_EQ(bitsOfDouble(negZero.step()[0]), bitsOfDouble(-0.0));

  // min and max hand on their second operand on ties and NaNs.
  FormulaRig minimum(compiled("out = min(in0, in1)"));
  minimum.set(0, StereoPair{nan, -0.0});
  minimum.set(1, StereoPair{1, 0.0});
  out = minimum.step();
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(bitsOfDouble(out[1]), 0u);
}

TEST(Formula, TimeVariablesAndFlag) {
  // The end byte alone: out stays 0, only t runs.
  FormulaRig empty({0x80});
  for (int n = 0; n < 3; ++n) EXPECT_EQ(empty.step()[0], 0.0);
  EXPECT_EQ(empty.vars().variables[1][0], 3 * std::bit_cast<double>(0x3EF7C6F8C751F176ull));

  // The step is 1/44100 as the render thread divides it.
  {
    RenderFpMode mode;
    volatile double one = K[7][0], rate = K[24][0];
    EXPECT_EQ(bitsOfDouble(one / rate), 0x3EF7C6F8C751F176ull);
  }

  // until(1, b): b while t < 1, then 0; the flag follows. Added up
  // rounding toward zero, 44100 steps leave t just below 1, so b lasts
  // 44101 samples (with either neighbour as the step).
  FormulaRig until(compiled("out = until(1, 5)"));
  for (int n = 0; n < 44101; ++n) {
    ASSERT_EQ(until.step()[0], 5.0) << n;
    ASSERT_TRUE(flagSet(*until.node)) << n;
  }
  EXPECT_LT(until.vars().variables[1][0] - 1.0, 1.0 / 44100);
  EXPECT_EQ(until.step()[0], 0.0);
  EXPECT_FALSE(flagSet(*until.node));

  // A program that stops storing keeps out at its last value; variables persist.
  FormulaRig counter(compiled("v2 = v2 + 1\nout = v2 * 10"));
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(counter.step()[0], n * 10.0);
  counter.setParamWords(programWords(compiled("v3 = 1")));
  EXPECT_EQ(counter.step()[0], 50.0);

  // A store into t moves the running time.
  FormulaRig reset(compiled("t = 2\nout = angle"));
  EXPECT_EQ(reset.step()[0], 2 * 6.283185307169333);
}

TEST(Formula, RandomDrawsOnePairPerUse) {
  FormulaRig rig(compiled("out = random() + random()"));
  RandomState reference;
  const StereoPair a = nextRandom(reference);
  const StereoPair b = nextRandom(reference);
  const StereoPair out = rig.step();
  EXPECT_EQ(out[0], a[0] + b[0]);
  EXPECT_EQ(out[1], a[1] + b[1]);
  EXPECT_EQ(drawsBetween(RandomState{}, rig.engine.random), 2);
}

// A constant whose bytes hold 128 does not end the program.
TEST(Formula, EndByteInsideAConstantIsData) {
  FormulaRig rig({0x00, 0x00, 0x80, 0x3F, 0x60, 0x80});  // push 1.0 (0x3F800000); store out; end
  EXPECT_EQ(rig.step()[0], 1.0);
  EXPECT_EQ(checkFormulaProgram(std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x60, 0x80}), "");
}

TEST(Formula, TheCheckRefusesWhatTheNodeCannotRun) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* problem;  // "" for a good program
  };
  const Case cases[] = {
      {{0x80}, ""},
      {{35, 36, 1, 0x60, 0x80}, ""},
      {{35, 36, 0x80}, ""},  // values left on the stack are allowed
      {{35, 43, 0x80}, "program byte 1: 43 is not an opcode"},
      {{35, 200, 0x80}, "program byte 1: 200 is not an opcode"},
      {{35, 1, 0x80}, "program byte 1: opcode 1 takes 2 values, the stack holds 1"},
      {{35, 36, 18, 0x80}, "program byte 2: opcode 18 takes 3 values, the stack holds 2"},
      {{0x60, 0x80}, "program byte 0: opcode 96 takes 1 values, the stack holds 0"},
      {{35, 0x60}, "no end byte 128"},
      {{0, 0, 0x80}, "program byte 0: the constant runs past"},
  };
  for (const Case& c : cases) {
    std::string what = checkFormulaProgram(c.bytes);
    if (std::string(c.problem).empty())
      EXPECT_EQ(what, "");
    else
      EXPECT_NE(what.find(c.problem), std::string::npos) << what;
  }
  std::vector<uint8_t> deep(formula::stackEntries + 1, 35);
  deep.push_back(0x80);
  EXPECT_NE(checkFormulaProgram(deep).find("program byte 19680: the stack would hold more than 19680"), std::string::npos);
  deep.erase(deep.begin());
  EXPECT_EQ(checkFormulaProgram(deep), "");
}

// The patch check names the node's word and the byte.
TEST(Formula, ThePatchCheckNamesTheNodeAndTheByte) {
  PatchBuilder builder;
  PatchRef zero = builder.constant(0.0f);
  PatchRef bad = builder.node(type::Formula, Scope::global, {zero, zero}, programWords(std::vector<uint8_t>{35, 11, 0x80}));
  builder.setRoot(type::Mul, {bad, zero});
  BuiltPatch patch = builder.build();
  std::vector<std::string> problems = validatePatch(patch.words, patch.indices);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "patch word " + std::to_string(patch.wordIndex(bad)) +
                             ": Formula program byte 1: opcode 11 takes 2 values, the stack holds 1");
}

}  // namespace
}  // namespace dvz::test
