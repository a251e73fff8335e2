#include "tools/lang/formula.h"

#include <algorithm>
#include <map>

#include "tools/lang/numbers.h"

namespace dvz {

namespace {

// A constant is opcode 0 followed by three bytes. A load is 64 plus the variable's number and a
// store is 96 plus it, so with 24 variables loads take 64 ... 87 and stores take 96 ... 119. The
// byte 128 ends the program.
constexpr uint8_t opConstant = 0, opLoad = 64, opStore = 96, opEnd = 128;
constexpr int variableCount = 24;

struct Operation {
  const char* name;
  uint8_t opcode;
  int operands;  // values popped; every operation below leaves one value
};

// Functions and values by name; infix operators are listed apart.
const Operation functions[] = {
    {"min", 13, 2},      {"max", 14, 2},       {"tri", 16, 2},  {"pulse", 17, 2}, {"lerp", 18, 3},
    {"select", 19, 3},   {"until", 20, 2},     {"neg", 21, 1},  {"abs", 22, 1},   {"sqrt", 23, 1},
    {"ceil", 24, 1},     {"floor", 25, 1},     {"sq", 26, 1},   {"cos", 27, 1},   {"sin", 28, 1},
    {"exp2", 29, 1},     {"log2", 30, 1},      {"random", 31, 0}};
// Values take no operands and are written without parentheses, unlike random, which is a function
// of no arguments.
const Operation values[] = {{"pi", 32, 0},    {"tau", 33, 0},      {"angle", 34, 0}, {"in0", 35, 0},
                            {"in1", 36, 0},   {"freq", 37, 0},     {"note", 38, 0},  {"velocity", 39, 0},
                            {"trigger", 40, 0}, {"gate", 41, 0},  {"spare", 42, 0}};

struct Infix {
  const char* symbol;
  const char* asmName;
  uint8_t opcode;
  // A higher number binds tighter, from | at 1 up to * / % at 5. The comparisons share level 3, so
  // a < b == c groups as (a < b) == c.
  int precedence;
};
const Infix infixOperators[] = {
    {"|", "or", 8, 1},   {"&", "and", 7, 2},  {"==", "eq", 3, 3}, {"!=", "ne", 4, 3}, {"<", "lt", 9, 3},
    {"<=", "le", 10, 3}, {">", "gt", 5, 3},   {">=", "ge", 6, 3}, {"+", "add", 1, 4}, {"-", "sub", 11, 4},
    {"*", "mul", 2, 5},  {"/", "div", 12, 5}, {"%", "mod", 15, 5}};
constexpr int unaryPrecedence = 6;
constexpr int atomPrecedence = 7;

const Operation* findOperation(const Operation* table, size_t count, const std::string& name) {
  for (size_t i = 0; i < count; ++i)
    if (name == table[i].name) return &table[i];
  return nullptr;
}
const Operation* findFunction(const std::string& name) {
  return findOperation(functions, std::size(functions), name);
}
const Operation* findValue(const std::string& name) { return findOperation(values, std::size(values), name); }

const Operation* byOpcode(uint8_t opcode) {
  for (const Operation& op : functions)
    if (op.opcode == opcode) return &op;
  for (const Operation& op : values)
    if (op.opcode == opcode) return &op;
  return nullptr;
}
const Infix* infixByOpcode(uint8_t opcode) {
  for (const Infix& op : infixOperators)
    if (op.opcode == opcode) return &op;
  return nullptr;
}

// A formula constant is the single whose lowest byte is the opcode 0, so a
// literal is rounded to the nearest such single.
uint32_t constantBits(double value) {
  uint32_t bits = floatBits(static_cast<float>(value));
  // Rounds to the nearest constant: bits 0x12345680 have a low byte of 0x80, so 0x100 is added to
  // give 0x12345780, and the mask leaves 0x12345700. A low byte below 0x80 is simply cleared.
  if ((bits & 0xFF) >= 0x80) bits += 0x100;
  return bits & ~0xFFu;
}

// The opcode byte stands where the constant's zero low byte would be, so only the upper three
// bytes follow, low to high.
void pushConstant(std::vector<uint8_t>& program, uint32_t bits) {
  program.push_back(opConstant);
  program.push_back(static_cast<uint8_t>(bits >> 8));
  program.push_back(static_cast<uint8_t>(bits >> 16));
  program.push_back(static_cast<uint8_t>(bits >> 24));
}

std::string variableName(int j) {
  if (j == 0) return "out";
  if (j == 1) return "t";
  return "v" + std::to_string(j);
}

// Accepts out, t and v0 ... v23 written without leading zeros. "v05" parses to 5 but fails the
// comparison with "5", and "v24" is not below variableCount. The size limit keeps long digit
// strings away from stoi.
std::optional<int> variableNumber(const std::string& name) {
  if (name == "out") return 0;
  if (name == "t") return 1;
  if (name.size() >= 2 && name[0] == 'v' && name.find_first_not_of("0123456789", 1) == std::string::npos &&
      name.size() <= 3) {
    int j = std::stoi(name.substr(1));
    if (j < variableCount && std::to_string(j) == name.substr(1)) return j;
  }
  return std::nullopt;
}

class FormulaCompiler {
 public:
  FormulaCompiler(std::span<const Token> tokens, std::vector<uint8_t>& program, FormulaError& error)
      : tokens_(tokens), program_(program), error_(error) {}

  // Runs in two passes. assignVariables numbers the variables over the whole token list first, so
  // a statement may load a name that is assigned only further down.
  bool run() {
    program_.clear();
    if (!assignVariables()) return false;
    pos_ = 0;
    while (true) {
      skipSeparators();
      if (atEnd()) break;
      const Token& target = peek();
      // Each statement must open with a name followed by =. The store byte is emitted after all
      // the bytes of the expression.
      if (target.kind != TokenKind::identifier || !next(1).is("=")) return fail(target, "expected a statement 'variable = expression'");
      pos_ += 2;
      if (!expression(0)) return false;
      // at() finds the target because assignVariables has registered each vN, out or t spelling,
      // and each name that opens a statement and is followed by =.
      program_.push_back(static_cast<uint8_t>(opStore + variables_.at(target.text)));
      // After an expression only a separator or the end may follow. A ";" or newline is skipped at
      // the top of the loop.
      if (!atEnd() && !peek().is(";") && peek().kind != TokenKind::newline)
        return fail(peek(), "expected the end of the statement, found " + describeToken(peek()));
    }
    program_.push_back(opEnd);
    return true;
  }

 private:
  // Named variables take the numbers 2 ... 23 that no vN spelling claims,
  // in order of first assignment.
  bool assignVariables() {
    std::vector<const Token*> named;
    bool used[variableCount] = {};
    for (size_t i = 0; i + 1 < tokens_.size(); ++i) {
      const Token& t = tokens_[i];
      if (t.kind != TokenKind::identifier) continue;
      // A vN, out or t spelling claims its number whether it is assigned or only read, so no named
      // variable is given that number.
      if (std::optional<int> j = variableNumber(t.text)) {
        used[*j] = true;
        variables_[t.text] = *j;
      } else if (tokens_[i + 1].is("=") && (i == 0 || tokens_[i - 1].kind == TokenKind::newline || tokens_[i - 1].is(";"))) {
        // At this point the name sits directly after the start, a newline or ";" and directly
        // before =, which are the places where run() accepts a statement.
        if (findValue(t.text) || findFunction(t.text))
          return fail(t, "'" + t.text + "' is a built-in value of formulas and cannot be assigned");
        // A name is queued only at its first assignment, so numbers follow the order in which
        // names first appear.
        if (!variables_.count(t.text)) named.push_back(&t);
        // Holds -1 until the loop below gives the name a number.
        variables_[t.text] = -1;
      }
    }
    int next = 2;
    // Numbers already taken by a vN spelling are skipped: with v2 and v3 written explicitly, the
    // first named variable gets 4.
    for (const Token* t : named) {
      while (next < variableCount && used[next]) ++next;
      if (next >= variableCount) return fail(*t, "too many variables: a formula has v2 ... v23 for its own use");
      variables_[t->text] = next;
      used[next++] = true;
    }
    return true;
  }

  // Precedence climbing. After one operand, each infix operator at or above minPrecedence takes a
  // right operand parsed one level higher, and the operator's opcode follows it. Equal operators
  // therefore group to the left: a - b - c gives a b sub c sub.
  bool expression(int minPrecedence) {
    if (!unary()) return false;
    while (true) {
      const Infix* op = nullptr;
      if (!atEnd() && peek().kind == TokenKind::symbol)
        for (const Infix& candidate : infixOperators)
          if (peek().text == candidate.symbol) op = &candidate;
      if (!op || op->precedence < minPrecedence) return true;
      ++pos_;
      if (!expression(op->precedence + 1)) return false;
      program_.push_back(op->opcode);
    }
  }

  bool unary() {
    if (atEnd()) return fail(tokens_.empty() ? Token{} : tokens_.back(), "expected an expression");
    const Token& t = peek();
    // Each nested operand passes through here, including those inside parentheses and function
    // arguments. Deep nesting therefore ends in an error at maxDepth instead of recursing further.
    if (++depth_ > maxDepth) return fail(t, "the expression nests too deep");
    bool ok = unaryAtDepth(t);
    --depth_;
    return ok;
  }

  bool unaryAtDepth(const Token& t) {
    if (t.is("-")) {
      ++pos_;
      // A minus directly before a number folds into a negative constant, so - 2 * x becomes the
      // constant -2 times x. Before anything else, the minus emits neg (21) after its operand.
      if (!atEnd() && peek().kind == TokenKind::number) return literal(true);
      if (!unary()) return false;
      program_.push_back(21);
      return true;
    }
    return primary();
  }

  bool literal(bool negative) {
    const Token& t = peek();
    std::optional<double> value = parseNumber(t.text);
    if (!value) return fail(t, "expected a number, found '" + t.text + "'");
    ++pos_;
    pushConstant(program_, constantBits(negative ? -*value : *value));
    return true;
  }

  bool primary() {
    const Token& t = peek();
    if (t.kind == TokenKind::number) return literal(false);
    if (t.is("(")) {
      ++pos_;
      if (!expression(0)) return false;
      return expect(")");
    }
    if (t.kind != TokenKind::identifier) return fail(t, "expected an expression, found " + describeToken(t));
    ++pos_;
    if (const Operation* f = findFunction(t.text)) {
      // A function with no operands, such as random, may be written bare. Written with "(", it
      // falls through, the loop below reads no arguments, and a ")" is then required.
      if (f->operands == 0 && (atEnd() || !peek().is("("))) {
        program_.push_back(f->opcode);
        return true;
      }
      if (!expect("(")) return false;
      for (int k = 0; k < f->operands; ++k) {
        if (k > 0 && !expect(",")) return false;
        if (!expression(0)) return false;
      }
      if (atEnd() || !peek().is(")"))
        return fail(atEnd() ? t : peek(), "expected ')' after the " + std::to_string(f->operands) +
                                              " arguments of " + t.text);
      ++pos_;
      program_.push_back(f->opcode);
      return true;
    }
    if (const Operation* v = findValue(t.text)) {
      program_.push_back(v->opcode);
      return true;
    }
    auto known = variables_.find(t.text);
    // A name can be loaded only if it is a vN, out or t spelling or the target of some statement
    // in the formula.
    if (known == variables_.end() || known->second < 0)
      return fail(t, "unknown name '" + t.text + "' in formula: expected a variable, a value (in0, in1, freq, note, "
                     "velocity, trigger, gate, t, pi, ...) or a function call");
    program_.push_back(static_cast<uint8_t>(opLoad + known->second));
    return true;
  }

  bool expect(const char* symbol) {
    // At the end the error points at the last token. The span is not empty here, because a token
    // has always been consumed before expect is called.
    if (atEnd() || !peek().is(symbol))
      return fail(atEnd() ? tokens_.back() : peek(),
                  std::string("expected '") + symbol + "', found " + (atEnd() ? "the end of the formula" : describeToken(peek())));
    ++pos_;
    return true;
  }

  void skipSeparators() {
    while (!atEnd() && (peek().kind == TokenKind::newline || peek().is(";"))) ++pos_;
  }
  bool atEnd() const { return pos_ >= tokens_.size(); }
  const Token& peek() const { return tokens_[pos_]; }
  const Token& next(size_t k) const {
    // The sentinel has kind end and empty text, so a lookahead past the last token compares
    // unequal to every symbol instead of reading outside the span.
    static const Token none{TokenKind::end, "", {}};
    return pos_ + k < tokens_.size() ? tokens_[pos_ + k] : none;
  }
  bool fail(const Token& at, std::string message) {
    error_ = {at.pos, std::move(message)};
    return false;
  }

  std::span<const Token> tokens_;
  std::vector<uint8_t>& program_;
  FormulaError& error_;
  size_t pos_ = 0;
  int depth_ = 0;
  static constexpr int maxDepth = 200;  // keeps hostile input from exhausting the stack
  std::map<std::string, int> variables_;  // -1 while a named variable waits for its number
};

}  // namespace

// The program is cleared first. On failure it may hold a partial program, and error holds the
// position and message.
bool compileFormula(std::span<const Token> body, std::vector<uint8_t>& program, FormulaError& error) {
  return FormulaCompiler(body, program, error).run();
}

// Maps one word to one opcode, without checking stack balance. A number or -number becomes a
// constant, const and byte take a raw operand, and store takes a variable name. Any other word
// must be a variable, function, value or infix assembly name.
bool assembleFormula(std::span<const Token> body, std::vector<uint8_t>& program, FormulaError& error) {
  program.clear();
  auto fail = [&](const Token& t, std::string message) {
    error = {t.pos, std::move(message)};
    return false;
  };
  for (size_t i = 0; i < body.size(); ++i) {
    const Token& t = body[i];
    if (t.kind == TokenKind::newline || t.is(";")) continue;
    // A minus counts as a sign only when a number follows it directly. Otherwise it is rejected
    // below as not an operation.
    bool negative = t.is("-") && i + 1 < body.size() && body[i + 1].kind == TokenKind::number;
    if (t.kind == TokenKind::number || negative) {
      const Token& number = negative ? body[++i] : t;
      std::optional<double> value = parseNumber(number.text);
      if (!value) return fail(number, "expected a number");
      pushConstant(program, constantBits(negative ? -*value : *value));
      continue;
    }
    if (t.kind != TokenKind::identifier) return fail(t, "expected an operation, found " + describeToken(t));
    // Reads the next token when it is a number and returns nothing, leaving i unchanged, when it
    // is not. If the number is past limit it records an error, which the caller then overwrites
    // with its own message.
    auto operand = [&](uint32_t limit, const char* what) -> std::optional<uint32_t> {
      if (i + 1 >= body.size() || body[i + 1].kind != TokenKind::number) return std::nullopt;
      std::optional<uint32_t> n = parseWholeNumber(body[++i].text, limit);
      if (!n) fail(body[i], std::string("expected ") + what);
      return n;
    };
    if (t.text == "const") {
      std::optional<uint32_t> bits = operand(0xFFFFFFFF, "the bits of a single after const");
      if (!bits) return fail(i < body.size() ? body[i] : t, "expected the bits of a single after const");
      // Raw bits are written as they stand, so a nonzero low byte, which would be read as the
      // opcode, is refused rather than rounded.
      if (*bits & 0xFF) return fail(body[i], "the lowest byte of a formula constant is its opcode and must be 0");
      pushConstant(program, *bits);
    } else if (t.text == "byte") {
      std::optional<uint32_t> byte = operand(255, "a byte value 0 ... 255 after byte");
      if (!byte) return fail(body[i], "expected a byte value 0 ... 255 after byte");
      // The end byte is appended after the loop, and a 128 written earlier would make
      // formulaProgramLength stop at it.
      if (*byte == opEnd) return fail(body[i], "byte 128 would end the program here; the end is added by itself");
      program.push_back(static_cast<uint8_t>(*byte));
    } else if (t.text == "store") {
      std::optional<int> j = i + 1 < body.size() ? variableNumber(body[i + 1].text) : std::nullopt;
      if (!j) return fail(i + 1 < body.size() ? body[i + 1] : t, "expected a variable (out, t, v2 ... v23) after store");
      ++i;
      program.push_back(static_cast<uint8_t>(opStore + *j));
    } else if (std::optional<int> j = variableNumber(t.text)) {
      program.push_back(static_cast<uint8_t>(opLoad + *j));
    } else if (const Operation* op = findFunction(t.text); op || (op = findValue(t.text))) {
      program.push_back(op->opcode);
    } else {
      const Infix* infix = nullptr;
      for (const Infix& candidate : infixOperators)
        if (t.text == candidate.asmName) infix = &candidate;
      if (!infix) return fail(t, "unknown formula operation '" + t.text + "'");
      program.push_back(infix->opcode);
    }
  }
  program.push_back(opEnd);
  return true;
}

std::optional<size_t> formulaProgramLength(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // The walk goes opcode by opcode so that a 128 among a constant's three data bytes is not
    // taken for the end: bytes {0, 0, 128, 0, 128} give 5, not 3.
    if (bytes[i] == opEnd) return i + 1;
    i += bytes[i] == opConstant ? 4 : 1;
  }
  return std::nullopt;
}

namespace {

// Rebuilds the single from the three stored bytes with a zero low byte, the inverse of
// pushConstant. Returns nothing when the program ends before all three bytes.
std::optional<std::string> constantText(std::span<const uint8_t> program, size_t i) {
  if (i + 4 > program.size()) return std::nullopt;
  uint32_t bits = static_cast<uint32_t>(program[i + 1]) << 8 | static_cast<uint32_t>(program[i + 2]) << 16 |
                  static_cast<uint32_t>(program[i + 3]) << 24;
  return formatFloat(floatFromBits(bits));
}

}  // namespace

std::optional<std::string> decompileFormula(std::span<const uint8_t> program, const std::string& indent) {
  // Partial expressions on a simulated stack. The precedence of each tells a parent operator
  // whether to wrap it in parentheses.
  struct Expr {
    std::string text;
    int precedence;
    bool literal;  // a constant, whose leading minus would read as part of the number
  };
  std::vector<Expr> stack;
  std::string text;
  size_t i = 0;
  while (i < program.size() && program[i] != opEnd) {
    uint8_t op = program[i];
    if (op == opConstant) {
      std::optional<std::string> value = constantText(program, i);
      if (!value) return std::nullopt;
      stack.push_back({*value, atomPrecedence, true});
      i += 4;
      continue;
    }
    ++i;
    if (op >= opLoad && op < opLoad + variableCount) {
      stack.push_back({variableName(op - opLoad), atomPrecedence, false});
    } else if (op >= opStore && op < opStore + variableCount) {
      // A store must take the only value on the stack. Anything else cannot be written as one
      // statement, so the function gives nothing and the caller falls back to the assembly form.
      if (stack.size() != 1) return std::nullopt;
      text += indent + variableName(op - opStore) + " = " + stack.back().text + "\n";
      stack.clear();
    } else if (const Infix* infix = infixByOpcode(op)) {
      if (stack.size() < 2) return std::nullopt;
      Expr b = stack.back();
      stack.pop_back();
      Expr a = stack.back();
      // The left operand is wrapped only when it binds looser, and the right operand also when it
      // binds equally, because compiled operators group to the left. The program a b c sub sub
      // therefore prints as a - (b - c).
      std::string left = a.precedence < infix->precedence ? "(" + a.text + ")" : a.text;
      std::string right = b.precedence <= infix->precedence ? "(" + b.text + ")" : b.text;
      stack.back() = {left + " " + infix->symbol + " " + right, infix->precedence, false};
    } else if (op == 21) {
      if (stack.empty()) return std::nullopt;
      Expr& a = stack.back();
      // A constant is wrapped even though it is an atom, because -0.5 would compile back to a
      // negative constant rather than neg applied to 0.5. Neg of 0.5 therefore prints as -(0.5).
      bool wrap = a.literal || a.precedence < unaryPrecedence;
      a = {"-" + (wrap ? "(" + a.text + ")" : a.text), unaryPrecedence, false};
    } else if (const Operation* f = byOpcode(op)) {
      if (stack.size() < static_cast<size_t>(f->operands)) return std::nullopt;
      std::string call = f->name;
      // random is the one function without operands that keeps its empty parentheses, while values
      // print bare.
      if (f->operands > 0 || f->opcode == 31) {
        call += "(";
        for (int k = 0; k < f->operands; ++k) {
          if (k > 0) call += ", ";
          call += stack[stack.size() - f->operands + k].text;
        }
        call += ")";
      }
      stack.resize(stack.size() - f->operands);
      stack.push_back({call, atomPrecedence, false});
    } else {
      return std::nullopt;
    }
  }
  // The program must reach its end byte with every value stored. Values left over, or no end byte
  // within program, give nothing.
  if (i >= program.size() || !stack.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> disassembleFormula(std::span<const uint8_t> program, const std::string& indent) {
  std::vector<std::string> items;
  size_t i = 0;
  while (i < program.size() && program[i] != opEnd) {
    uint8_t op = program[i];
    if (op == opConstant) {
      if (i + 4 > program.size()) return std::nullopt;
      std::optional<std::string> value = constantText(program, i);
      uint32_t bits = static_cast<uint32_t>(program[i + 1]) << 8 | static_cast<uint32_t>(program[i + 2]) << 16 |
                      static_cast<uint32_t>(program[i + 3]) << 24;
      // When constantText gives no text, the constant is written as const with its hex bits, a
      // form assembleFormula accepts back.
      items.push_back(value ? *value : "const " + formatHex(bits, 8));
      i += 4;
      continue;
    }
    ++i;
    if (op >= opLoad && op < opLoad + variableCount) {
      items.push_back(variableName(op - opLoad));
    } else if (op >= opStore && op < opStore + variableCount) {
      items.push_back("store " + variableName(op - opStore));
    } else if (const Infix* infix = infixByOpcode(op)) {
      items.push_back(infix->asmName);
    } else if (const Operation* f = byOpcode(op)) {
      items.push_back(f->name);
    } else {
      items.push_back("byte " + std::to_string(op));
    }
  }
  // Gives nothing when program holds no end byte.
  if (i >= program.size()) return std::nullopt;
  std::string text;
  for (size_t k = 0; k < items.size(); ++k) {
    // Twelve items go on each line, and every line starts with indent. A listing that is not empty
    // ends with a newline.
    if (k % 12 == 0) text += (k ? "\n" : "") + indent;
    else text += " ";
    text += items[k];
  }
  if (!items.empty()) text += "\n";
  return text;
}

std::vector<uint16_t> programWords(std::span<const uint8_t> program) {
  std::vector<uint16_t> words((program.size() + 1) / 2, 0);
  // Even bytes fill the low half of a word and odd bytes the high half: {0x40, 0x80, 0x21} gives
  // {0x8040, 0x0021}, with the last word padded with 0.
  for (size_t i = 0; i < program.size(); ++i) words[i / 2] |= static_cast<uint16_t>(program[i] << (8 * (i % 2)));
  return words;
}

// The inverse of programWords. Padding comes back as a trailing 0 byte, which formulaProgramLength
// never reaches because it stops at the end byte.
std::vector<uint8_t> wordBytes(std::span<const uint16_t> words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

}  // namespace dvz
