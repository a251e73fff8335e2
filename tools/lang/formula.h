// Formula programs: readable statements such as `out = max(min(in0, 0.5), -0.7)`
// compiled to the stack opcodes of the Formula node, and programs decompiled
// back to statements. A program that is not a plain sequence of
// `variable = expression` (a store that leaves values on the stack, values
// left at the end, an opcode outside the instruction set) is written in the
// one-to-one assembly form instead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/lang/lexer.h"

namespace dvz {

struct FormulaError {
  SourcePos pos;
  std::string message;
};

// `body` is the tokens between the braces. The program gets its end byte.
bool compileFormula(std::span<const Token> body, std::vector<uint8_t>& program, FormulaError& error);
bool assembleFormula(std::span<const Token> body, std::vector<uint8_t>& program, FormulaError& error);

// `program` runs through its end byte (formulaProgramLength). Each returns the
// text that goes between the braces, or nothing when that form cannot say it.
std::optional<std::string> decompileFormula(std::span<const uint8_t> program, const std::string& indent);
std::optional<std::string> disassembleFormula(std::span<const uint8_t> program, const std::string& indent);

// Bytes up to and including the end byte (constants skipped), or nothing
// when the bytes hold no end.
std::optional<size_t> formulaProgramLength(std::span<const uint8_t> bytes);

// Formula programs live in parameter words, low byte first, padded with 0.
std::vector<uint16_t> programWords(std::span<const uint8_t> program);
std::vector<uint8_t> wordBytes(std::span<const uint16_t> words);

}  // namespace dvz
