// Formula programs: statements compile to the stack opcodes, and programs
// come back as statements (or as assembly) that compile to the same bytes.
#include <gtest/gtest.h>

#include <random>

#include "tools/lang/formula.h"

namespace dvz {
namespace {

// Tokenizes the text and drops the trailing end token, so the caller gets only the formula's own
// tokens; a tokenizer failure is reported through EXPECT_TRUE but the tokens are still returned.
std::vector<Token> tokensOf(const std::string& text) {
  std::vector<Token> tokens;
  SourcePos pos;
  std::string error;
  EXPECT_TRUE(tokenize(text, tokens, pos, error)) << error;
  tokens.pop_back();  // the end token; the braces' contents end there
  return tokens;
}

// Selects assembleFormula when assembly is true and compileFormula otherwise. A failure is
// reported as line:column and message, and the bytes produced so far are still returned, so the
// comparison that follows also fails.
std::vector<uint8_t> compiled(const std::string& text, bool assembly = false) {
  std::vector<uint8_t> program;
  FormulaError error;
  std::vector<Token> tokens = tokensOf(text);
  bool ok = assembly ? assembleFormula(tokens, program, error) : compileFormula(tokens, program, error);
  EXPECT_TRUE(ok) << text << ": " << error.pos.line << ":" << error.pos.column << ": " << error.message;
  return program;
}

TEST(LangFormula, StatementsCompileToTheirOpcodes) {
  struct Case {
    const char* text;
    std::vector<uint8_t> bytes;
  };
  // Each case pairs a statement text with its full expected byte program. Every program ends in
  // 0x80, and the empty text compiles to that byte alone. Constants take four bytes: a 0 byte and
  // then three value bytes.
  const Case cases[] = {
      // the clipper: out = max(min(in0, 0.5 + in1), -0.6999969482421875)
      {"out = max(min(in0, 0.5 + in1), -0.7)",
       {0x23, 0x00, 0x00, 0x00, 0x3F, 0x24, 0x01, 0x0D, 0x00, 0x33, 0x33, 0xBF, 0x0E, 0x60, 0x80}},
      {"", {0x80}},
      {"out = 1 + 2 * 3", {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40, 2, 1, 0x60, 0x80}},
      {"out = (in0 - in1) - in0", {35, 36, 11, 35, 11, 0x60, 0x80}},
      {"out = in0 - (in1 - in0)", {35, 36, 35, 11, 11, 0x60, 0x80}},
      {"out = -in0 * -2", {35, 21, 0, 0, 0, 0xC0, 2, 0x60, 0x80}},
      {"out = -(2)", {0, 0, 0, 0x40, 21, 0x60, 0x80}},
      {"out = in0 < 1 & gate | trigger", {35, 0, 0, 0x80, 0x3F, 9, 41, 7, 40, 8, 0x60, 0x80}},
      {"out = lerp(in0, in1, 0.25) % tau", {35, 36, 0, 0, 0x80, 0x3E, 18, 33, 15, 0x60, 0x80}},
      {"out = select(in0 - 1, random(), sin(angle))", {35, 0, 0, 0x80, 0x3F, 11, 31, 34, 28, 19, 0x60, 0x80}},
      {"t = 0; v23 = t", {0, 0, 0, 0, 0x61, 0x41, 0x77, 0x80}},
      // named variables take the numbers no vN claims, in order of first assignment
      {"phase = phase + freq / 44100\nv2 = 1\nout = tri(phase, 0.5)",
       {0x43, 37, 0, 0x44, 0x2C, 0x47, 12, 1, 0x63, 0, 0, 0x80, 0x3F, 0x62, 0x43, 0, 0, 0, 0x3F, 16, 0x60, 0x80}},
      {"out = until(2, velocity) != note", {0, 0, 0, 0x40, 39, 20, 38, 4, 0x60, 0x80}},
  };
  // Printing the text on a mismatch identifies which case failed, because the loop continues after
  // it.
  for (const Case& c : cases) EXPECT_EQ(compiled(c.text), c.bytes) << c.text;
}

TEST(LangFormula, LiteralsRoundToSinglesWhoseLowestByteIsTheOpcode) {
  // 0.7 is 0x3F333333; a formula constant keeps the upper three bytes.
  EXPECT_EQ(compiled("out = 0.7"), (std::vector<uint8_t>{0, 0x33, 0x33, 0x3F, 0x60, 0x80}));
  // 0x3F3333C0 rounds up into the next step of 256.
  EXPECT_EQ(compiled("out = 0.70000458"), (std::vector<uint8_t>{0, 0x34, 0x33, 0x3F, 0x60, 0x80}));
}

// A failing compile must report the column of the token it blames, and a message containing the
// expected substring.
TEST(LangFormula, MistakesNameTheirToken) {
  struct Case {
    const char* text;
    int column;
    const char* message;
  };
  // Columns count from 1. "out = in0 +" has 11 characters, so column 12 lies just past its end. In
  // the long case each "x=1;" takes four columns, so the 23rd name starts at 1 + 22*4 = 89, which
  // is where the error is reported.
  const Case cases[] = {
      {"out = in0 +", 12, "expected an expression"},
      {"out = foo(1)", 7, "unknown name 'foo'"},
      {"out = min(1, 2, 3)", 15, "expected ')' after the 2 arguments of min"},
      {"sin = 1", 1, "'sin' is a built-in value"},
      {"out = 1 2", 9, "expected the end of the statement"},
      {"1 = out", 1, "expected a statement"},
      {"a=1;b=1;c=1;d=1;e=1;f=1;g=1;h=1;i=1;j=1;k=1;l=1;m=1;n=1;o=1;p=1;q=1;r=1;s=1;u=1;w=1;x=1;y=1", 89,
       "too many variables"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> program;
    FormulaError error;
    EXPECT_FALSE(compileFormula(tokensOf(c.text), program, error)) << c.text;
    EXPECT_EQ(error.pos.column, c.column) << c.text << ": " << error.message;
    // find() is used instead of equality, so the message may add detail around the expected
    // phrase.
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << ": " << error.message;
  }
}

TEST(LangFormula, ProgramsThatAreNotStatementsComeBackAsAssembly) {
  // Two values pushed, the lower one stored last: no statement says that.
  std::vector<uint8_t> program = {35, 36, 0x62, 0x63, 0xFF, 0, 0, 0x80, 0x7F, 0x80};
  EXPECT_FALSE(decompileFormula(program, ""));
  std::optional<std::string> text = disassembleFormula(program, "");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "in0 in1 store v2 store v3 byte 255 const 0x7F800000\n");
  // Reassembling the disassembly must reproduce every byte, the trailing 0x80 included.
  EXPECT_EQ(compiled(*text, true), program);
  // A program with no 0x80 byte has no end, so disassembly refuses it as well.
  EXPECT_FALSE(disassembleFormula(std::vector<uint8_t>{35, 0x60}, "")) << "no end byte";
}

// Random programs over the whole instruction set: whichever form the
// decompiler chooses must compile back to the same bytes.
TEST(LangFormula, AnyProgramComesBackToTheSameBytes) {
  // A fixed seed makes each run generate the same 3000 programs.
  std::mt19937 random(1234);
  // The generator draws from 90 opcodes: 1 through 42, plus 24 starting at 64 and 24 starting at
  // 96.
  const std::vector<uint8_t> operations = [] {
    std::vector<uint8_t> ops;
    for (int op = 1; op <= 42; ++op) ops.push_back(static_cast<uint8_t>(op));
    for (int j = 0; j < 24; ++j) ops.push_back(static_cast<uint8_t>(64 + j)), ops.push_back(static_cast<uint8_t>(96 + j));
    return ops;
  }();
  int statementForms = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<uint8_t> program;
    // Half of the programs are built to be well-formed statements.
    bool wellFormed = trial % 2 == 0;
    // Counts the values the generator assumes are on the stack, which decides which opcodes a
    // well-formed program may take next.
    int depth = 0;
    // Programs have between 0 and 23 generated instructions, followed by the closing bytes.
    int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) {
      // pick is 0 to 9. Values 0 to 2 give a constant, so about 30% of instructions push a
      // literal.
      uint32_t pick = random() % 10;
      if (pick < 3) {
        // The low byte is cleared because a formula constant stores only the upper three bytes.
        uint32_t bits = (random() & 0xFFFFFF00u);
        // Clearing the sign bit and bit 30 keeps the exponent below all ones. Setting 0x3C000000
        // keeps the value at least 2^-7, so the range runs from 0.0078125 to just under 2.
        if (wellFormed) bits = (bits & 0x3FFFFF00u) | 0x3C000000u;  // a finite value
        // The constant is written as a 0 byte followed by the value's three upper bytes, lowest
        // first.
        program.insert(program.end(), {0, static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                                       static_cast<uint8_t>(bits >> 24)});
        ++depth;
      } else if (!wellFormed) {
        program.push_back(operations[random() % operations.size()]);
      } else if (depth >= 2 && pick < 7) {
        static const uint8_t binary[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20};
        program.push_back(binary[random() % std::size(binary)]);
        --depth;
      } else if (depth >= 1 && pick < 8) {
        // Bytes 21 through 30 are treated as taking one value and leaving one, so depth is
        // unchanged.
        program.push_back(static_cast<uint8_t>(21 + random() % 10));
      } else if (depth == 1 && pick < 9) {
        program.push_back(static_cast<uint8_t>(96 + random() % 24));
        --depth;
      } else {
        static const uint8_t pushes[] = {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 64, 66, 87};
        program.push_back(pushes[random() % std::size(pushes)]);
        ++depth;
      }
    }
    // Extra values are folded together with opcode 1 until one remains, then stored with 0x60. A
    // program at depth 0 receives neither.
    if (wellFormed && depth > 0) {
      while (depth > 1) program.push_back(1), --depth;
      program.push_back(0x60);
    }
    // Every generated program ends with 0x80, whether well-formed or not.
    program.push_back(0x80);

    if (std::optional<std::string> text = decompileFormula(program, "  ")) {
      ++statementForms;
      EXPECT_EQ(compiled(*text), program) << *text;
    }
    std::optional<std::string> assembly = disassembleFormula(program, "  ");
    ASSERT_TRUE(assembly);
    EXPECT_EQ(compiled(*assembly, true), program) << *assembly;
  }
  EXPECT_GT(statementForms, 1000) << "the well-formed half decompiles to statements";
}

TEST(LangFormula, ProgramLengthSkipsConstantBytes) {
  // 0x80 inside a constant does not end the program.
  EXPECT_EQ(formulaProgramLength(std::vector<uint8_t>{0, 0, 0, 0x80, 0x60, 0x80, 0x12}), 6u);
  // The 0 starts a constant that needs three more bytes, but only two follow, so no end byte is
  // found.
  EXPECT_FALSE(formulaProgramLength(std::vector<uint8_t>{35, 0, 0x80, 0}));
  // Bytes are paired little-endian into words. With an odd count, the last byte forms a word on
  // its own, with a zero high byte.
  EXPECT_EQ(programWords(std::vector<uint8_t>{0x23, 0x60, 0x80}), (std::vector<uint16_t>{0x6023, 0x0080}));
}

}  // namespace
}  // namespace dvz
