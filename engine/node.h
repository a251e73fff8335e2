// The node record and the table of node types. A node type is a pair of
// plain functions; a node is a fixed-size, zero-filled record.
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
constexpr int stateSlots = 35;  // per-type state, in StereoPairs (the oscillator needs 35)

struct Node {
  StereoPair out;                 // output for the current sample
  TickFn tick;                    // copied from the type table; null for a constant
  uint32_t stamp;                 // sampleCounter of the last evaluation
  InitFn init;                    // creation hook, or null
  StereoPair* buffer;             // the node's own block, released with it
  const uint16_t* params;         // first parameter word in the patch stream
  uint32_t inputCount;            // number of inputs (1 or 2 halves for constants)
  uint32_t isGlobal;              // 1 for shared nodes; visited mark while freeing
  uint32_t streamIndex;           // word index of the header
  StereoPair flag;                // per-type mask or flag value
  StereoPair sampleLength;        // sample-source interface: frames, both halves
  const StereoPair* sampleData;   // sample-source interface: the frames
  alignas(16) unsigned char state[stateSlots * 16];
  Node* inputs[maxInputs];        // null where no node was instantiated
  uint32_t type;                  // node type number
  const uint8_t* extra;           // attached byte block, or null

  template <class T>
  T& as() {
    static_assert(sizeof(T) <= sizeof(state), "node state does not fit the record");
    static_assert(std::is_trivially_copyable_v<T>, "node state must be a plain record");
    static_assert(alignof(T) <= 16);
    return *reinterpret_cast<T*>(state);
  }
  const StereoPair& in(int k) const { return inputs[k]->out; }
};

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
};

constexpr int nodeTypeCount = 72;
extern const std::array<NodeTypeInfo, nodeTypeCount> NodeTypeTable;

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
