// The formula node: a straight-line stack program over StereoPairs, one
// pass per sample. Comparisons give all-ones masks that the bitwise and
// selection opcodes combine; constants are singles decoded in place from
// the program bytes.
#include "nodes/formula.h"

#include <smmintrin.h>

#include <bit>
#include <cstring>

#include "engine/engine.h"

namespace dvz {

namespace {

using formula::opConstant, formula::opEnd, formula::opLoad, formula::opStore;

// 1/44100 as K[7] / K[24] comes out on the render thread (rounded toward
// zero), one step below the nearest double 2.2675736961451248e-05.
constexpr double timeStep = std::bit_cast<double>(0x3EF7C6F8C751F176ull);

// The four bytes include the opcode byte itself, read as the float's first byte, so on this
// little-endian x86 target a constant's lowest mantissa byte is always zero.
constexpr int constantBytes = 4;

// With 24 variables, bytes 64 to 87 load variables 0 to 23 and bytes 96 to 119 store into them.
bool isLoad(uint8_t op) { return op >= opLoad && op < opLoad + formula::variableCount; }
bool isStore(uint8_t op) { return op >= opStore && op < opStore + formula::variableCount; }

// Values an opcode pops and pushes; popped < 0 for a byte that is no opcode.
struct StackEffect {
  int popped;
  int pushed;
};

// Bytes 43 to 63, 88 to 95, 120 to 127 and 129 to 255 fall through every test and come back as no
// opcode.
StackEffect stackEffect(uint8_t op) {
  if (op == opConstant || (op >= 31 && op <= 42) || isLoad(op)) return {0, 1};
  if (op >= 1 && op <= 17) return {2, 1};
  if (op == 18 || op == 19) return {3, 1};
  if (op == 20) return {2, 1};
  if (op >= 21 && op <= 30) return {1, 1};
  if (isStore(op)) return {1, 0};
  if (op == opEnd) return {0, 0};
  return {-1, 0};
}

// The single is widened to double and copied into both halves.
StereoPair constantAt(const uint8_t* bytes) {
  float value;
  std::memcpy(&value, bytes, sizeof value);
  return splat(static_cast<double>(value));
}

StereoPair sqrtPair(StereoPair x) { return reinterpret_cast<StereoPair>(_mm_sqrt_pd(reinterpret_cast<__m128d>(x))); }
StereoPair ceilPair(StereoPair x) { return reinterpret_cast<StereoPair>(_mm_ceil_pd(reinterpret_cast<__m128d>(x))); }

}  // namespace

// Each available parameter word gives two program bytes, so the program may run on past the first
// word up to the end of the node region.
std::string checkFormulaParams(const uint16_t* params, size_t available, ConstantInputs) {
  std::string what = checkFormulaProgram({reinterpret_cast<const uint8_t*>(params), available * sizeof(uint16_t)});
  return what.empty() ? what : "Formula " + what;
}

// The check simulates only the stack depth, byte by byte. For example, {constant, 35, 1, 96, 128}
// goes to depths 1, 2, 1 and 0, then stops at the end byte. The three bytes after a constant's
// opcode are skipped, so a 128 among them does not end the program. The stack need not be empty at
// the end.
std::string checkFormulaProgram(std::span<const uint8_t> bytes) {
  size_t depth = 0;
  for (size_t at = 0; at < bytes.size();) {
    const uint8_t op = bytes[at];
    if (op == opEnd) return "";
    const StackEffect effect = stackEffect(op);
    const std::string where = "program byte " + std::to_string(at) + ": ";
    if (effect.popped < 0) return where + std::to_string(op) + " is not an opcode";
    // Testing before the subtraction keeps the unsigned depth from wrapping below zero.
    if (depth < static_cast<size_t>(effect.popped))
      return where + "opcode " + std::to_string(op) + " takes " + std::to_string(effect.popped) +
             " values, the stack holds " + std::to_string(depth);
    depth = depth - static_cast<size_t>(effect.popped) + static_cast<size_t>(effect.pushed);
    // The bound is the size of the work buffer the tick pushes into.
    if (depth > formula::stackEntries)
      return where + "the stack would hold more than " + std::to_string(formula::stackEntries) + " values";
    if (op == opConstant && at + constantBytes > bytes.size()) return where + "the constant runs past the node region";
    at += op == opConstant ? constantBytes : 1;
  }
  return "the formula program has no end byte 128 before the end of the node region (" + std::to_string(bytes.size()) +
         " bytes)";
}

// Programs are checked with the patch, so the tick trusts them; an unknown
// byte, should one slip through unchecked, ends the run like the end byte.
void tickFormula(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, formula::inputCount);

  // Variables live in the node's record and keep their values from sample to sample. The stack
  // starts empty on each pass, at the bottom of the work buffer.
  FormulaState& s = node.as<FormulaState>();
  StereoPair* const bottom = node.buffer;
  StereoPair* top = bottom;  // one past the top entry
  // Because t is a reference, a store to variable 1 changes the t that later opcodes 20 and 34 see
  // in the same pass.
  const StereoPair& t = s.variables[1];
  const VoiceSlot& voice = *engine.currentVoice;
  const StereoPair zero = {0, 0};
  auto push = [&top](StereoPair v) { *top++ = v; };

  for (const uint8_t* pc = reinterpret_cast<const uint8_t*>(node.params);;) {
    const uint8_t op = *pc;
    // This is tested before the increment because constantAt reads from the opcode byte itself.
    if (op == opConstant) {
      push(constantAt(pc));
      pc += constantBytes;
      continue;
    }
    ++pc;
    if (isLoad(op)) {
      push(s.variables[op - opLoad]);
      continue;
    }
    if (isStore(op)) {
      s.variables[op - opStore] = *--top;
      continue;
    }
    const StackEffect effect = stackEffect(op);
    // A binary opcode pops b and overwrites a in place, so a is the entry pushed first: pushing 6
    // and then 2 and running opcode 12 leaves 3.
    if (effect.popped == 2) {
      const StereoPair b = *--top;
      StereoPair& a = top[-1];
      switch (op) {
        case 1: a = a + b; break;
        case 2: a = a * b; break;
        case 3: a = fromBits(a == b); break;
        case 4: a = fromBits(a != b); break;  // true where either is NaN
        case 5: a = fromBits(a > b); break;
        case 6: a = fromBits(a >= b); break;
        case 7: a = fromBits(bitsOf(a) & bitsOf(b)); break;
        case 8: a = fromBits(bitsOf(a) | bitsOf(b)); break;
        case 9: a = fromBits(a < b); break;
        case 10: a = fromBits(a <= b); break;
        case 11: a = a - b; break;
        case 12: a = a / b; break;
        case 13: a = minPair(a, b); break;
        case 14: a = maxPair(a, b); break;
        // This is a floored modulo with the sign of b: for a = -1 and b = 3, floor(-1/3) is -1, so
        // the result is -1 + 3 = 2.
        case 15: a = a - floorPair(a / b) * b; break;
        case 16:
          // A ramp from -1 at a = 0 up to 1 at a = b, then back down to -1 at a = 1. For example,
          // a = 0.25 and b = 0.5 give 0.25 / 0.5 * 2 - 1 = 0.
          a = select(b < a, (K[7] - a) / (K[7] - b) * K[8] - K[7], a / b * K[8] - K[7]);
          break;
        case 17: a = select(a < b, K[7], K[3]); break;
        case 20: {
          // While t < a, the opcode yields b, and 0 afterwards. Each opcode 20 overwrites the
          // node's flag, so the last one run in a pass decides it.
          const StereoMask running = t < a;
          node.flag = fromBits(running);
          a = select(running, b, zero);
          break;
        }
      }
      continue;
    }
    if (effect.popped == 3) {
      const StereoPair b = *--top;
      const StereoPair a = *--top;
      StereoPair& x = top[-1];
      // This is linear interpolation from x at b = 0 to a at b = 1: x = 2, a = 4 and b = 0.25 give
      // 2.5.
      if (op == 18)
        x = x + (a - x) * b;
      else
        x = select(bitsOf(x) >> 63, a, b);  // the sign bit spread over the half
      continue;
    }
    if (effect.popped == 1) {
      StereoPair& b = top[-1];
      switch (op) {
        case 21: b = fromBits(bitsOf(b) ^ bitsOf(K[2])); break;
        case 22: b = absPair(b); break;
        case 23: b = sqrtPair(b); break;
        case 24: b = ceilPair(b); break;
        case 25: b = floorPair(b); break;
        case 26: b = b * b; break;
        // Opcode 27 shifts the argument by K[75], as the formant coefficients do for their cosine.
        case 27: b = fastSin(b + K[75]); break;
        case 28: b = fastSin(b); break;
        case 29: b = fastExp2(b); break;
        case 30: b = fastLog2(b); break;
      }
      continue;
    }
    switch (op) {
      case 31: push(nextRandom(engine.random)); continue;
      case 32: push(K[73]); continue;
      case 33: push(K[74]); continue;
      case 34: push(t * K[74]); continue;
      case 35: push(node.in(formula::in0)); continue;
      case 36: push(node.in(formula::in1)); continue;
      case 37: push(voice.freq * K[24]); continue;
      case 38: push(voice.noteValue); continue;
      case 39: push(voice.velocity); continue;
      case 40: push(voice.trigger); continue;
      case 41: push(voice.gate); continue;
      case 42: push(voice.spare); continue;
    }
    break;  // the end byte
  }
  // If the program never stores into variable 0, the output is whatever an earlier pass left
  // there.
  node.out = s.variables[0];
  // t advances by one sample's time after each pass, so over 44100 passes it grows by about one.
  s.variables[1] += splat(timeStep);
}

}  // namespace dvz
