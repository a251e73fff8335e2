// The node record and the table of node types. A node type is a pair of
// plain functions; a node is a zero-filled record sized for its type and
// its inputs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "engine/stereo.h"

namespace dvz {

struct Engine;
struct Node;
using TickFn = void (*)(Engine&, Node&);
using InitFn = void (*)(Engine&, Node&);
using ReleaseFn = void (*)(Engine&, Node&);

constexpr int maxInputs = 16;
// The most state any type keeps (the Oscillator's eight unison copies).
constexpr size_t maxStateBytes = 560;

// The common part of a node record. The record is one block: the input
// pointers just below the common part (input 0 nearest, padded to 16
// bytes), then the common part, then the state the node's type keeps.
// Both sit at offsets the compiler knows, so reaching an input or the
// state costs no more than a field; and the state ends the block, where
// the address sanitizer sees any read past what the type reserves.
struct Node {
  StereoPair out;                 // output for the current sample
  TickFn tick;                    // copied from the type table; null for a constant
  uint32_t stamp;                 // sampleCounter of the last evaluation
  uint32_t type;                  // node type number
  StereoPair* buffer;             // the node's own block, released with it
  const uint16_t* params;         // first parameter word in the patch stream
  const uint8_t* extra;           // attached byte block, or null
  uint32_t inputCount;            // number of inputs (none for constants)
  uint32_t isGlobal;              // 1 for shared nodes; visited mark while freeing
  uint32_t streamIndex;           // word index of the header
  const StereoPair* sampleData;   // sample-source interface: the frames
  StereoPair sampleLength;        // sample-source interface: frames, both halves
  StereoPair flag;                // per-type mask or flag value

  // Input k < inputCount; null where no node was instantiated.
  Node*& input(int k) { return reinterpret_cast<Node**>(this)[-1 - k]; }
  Node* input(int k) const { return reinterpret_cast<Node* const*>(this)[-1 - k]; }
  const StereoPair& in(int k) const { return input(k)->out; }
  // All inputs in the order they lie in memory: the last one first.
  std::span<Node* const> inputsLastFirst() const {
    return {reinterpret_cast<Node* const*>(this) - inputCount, inputCount};
  }

  template <class T>
  T& as() {
    static_assert(sizeof(T) <= maxStateBytes, "node state is larger than any record reserves");
    static_assert(std::is_trivially_copyable_v<T>, "node state must be a plain record");
    static_assert(alignof(T) <= 16);
    return *reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(this) + sizeof(Node));
  }
};
static_assert(sizeof(Node) % 16 == 0, "the state after the common part must stay 16-byte aligned");

// Checks a record before it is evaluated: its parameter words (params[0 ..
// available-1] lie in the node region) and, for each input that is a
// constant, that constant's value (as the engine will read it). Returns ""
// when the record is fine, else what is wrong.
struct ConstantInput {
  bool isConstant;  // false: the input is a node
  double left, right;
};
using ConstantInputs = std::span<const ConstantInput>;
using ParamCheckFn = std::string (*)(const uint16_t* params, size_t available, ConstantInputs constants);
// The most bytes a node of the type takes from the allocator besides its
// record (work buffer, delay line, table), given its constant inputs.
using BlockBytesFn = size_t (*)(ConstantInputs constants);
// The state a node keeps, given its parameter words, for a type whose
// parameters can ask for less than its whole state struct.
using StateBytesFn = size_t (*)(const uint16_t* params);

// How a type's tick shows that it computed its output, for counting node
// evaluations (countingTick).
enum class Evaluation : uint8_t {
  stamped,     // it moves the stamp when it computes (beginTick); a constant never does
  everyCall,   // it has no stamp test and computes on every call
  untilDrawn,  // it computes while its output is still all zero (RandomValue)
};

// One entry of the node type table. `minInputs` and `paramWords` are what the
// type's tick reads, so that a patch can be checked before it is evaluated.
struct NodeTypeInfo {
  const char* name;      // null: the type number has no entry
  TickFn tick;           // null: nothing to evaluate (a constant)
  InitFn init;
  uint8_t minInputs;
  uint8_t paramWords;    // parameter words the tick reads
  ParamCheckFn checkParams = nullptr;  // value ranges the tick relies on
  ReleaseFn release = nullptr;         // gives back `buffer` when a voice ends; null: freeBlock
  BlockBytesFn blockBytes = nullptr;   // for the patch's memory bound; null: the record only
  // Inputs (bit k: input k) the tick evaluates on every request, without
  // the stamp test that ends a feedback cycle.
  uint16_t unstampedInputs = 0;
  Evaluation evaluation = Evaluation::stamped;
  // The state a node of the type keeps in its record (the size of its
  // family's state struct); 0: none.
  uint16_t stateBytes = 0;
  // For a type whose parameters decide how much of that state a node
  // uses; null: stateBytes.
  StateBytesFn stateBytesFor = nullptr;
};

constexpr int nodeTypeCount = 72;
extern const std::array<NodeTypeInfo, nodeTypeCount> NodeTypeTable;

// Bytes of a node record (before the allocator's header): its input
// pointers, the common part and its type's state. `params` is only read for
// a type with stateBytesFor.
constexpr size_t nodeInputBytes(uint32_t inputCount) { return (size_t{inputCount} * sizeof(Node*) + 15) & ~size_t{15}; }
inline size_t nodeRecordBytes(uint32_t type, uint32_t inputCount, const uint16_t* params) {
  const NodeTypeInfo& info = NodeTypeTable[type];
  return nodeInputBytes(inputCount) + sizeof(Node) + (info.stateBytesFor ? info.stateBytesFor(params) : info.stateBytes);
}

// The type numbers the patch layout itself is built from: the root (Mul),
// the channel stages, the voice managers and the pooled constants. Every
// other type number lives in its family's header under nodes/.
namespace type {
constexpr uint32_t Mul = 0, ChannelOutput = 1, Sum = 2, VoiceManager = 3, Constant = 64;
}

// A parameter field: `width` bits from bit `shift` of the node's parameter
// value, its parameter words read as one little-endian 32-bit value (word 0
// in the low half).
struct ParamBits {
  uint32_t shift;
  uint32_t width;
};
constexpr uint32_t fieldMask(ParamBits f) { return f.width >= 32 ? 0xFFFFFFFFu : (1u << f.width) - 1; }
// The field's value in a parameter value.
constexpr uint32_t fieldOf(uint32_t params, ParamBits f) { return (params >> f.shift) & fieldMask(f); }
// A parameter value holding `value` in the field and zero elsewhere.
constexpr uint32_t fieldBits(ParamBits f, uint32_t value) { return (value & fieldMask(f)) << f.shift; }

// What the patch checks need of the voice manager (nodes/voices.h has the
// rest): input 0 is the root of its voice graph, and bits 29-30 of its
// parameter value select maxVoicesPerManager >> n voices.
constexpr int maxVoicesPerManager = 64;
namespace voiceManager {
constexpr int voice = 0;
constexpr ParamBits voices{29, 2};
}

}  // namespace dvz
