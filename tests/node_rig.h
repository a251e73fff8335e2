// One node under test, looked up by its type name in the node type table
// (tick, init, the inputs it reads), fed by inputs whose values the test
// sets, and ticked sample by sample the way the render thread does it
// (sampleCounter from 1, render floating-point mode), with one voice slot as
// the current voice.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace dvz::test {

inline void holdValue(Engine&, Node&) {}

// The first type number of that name (Mul is 0, not its alias 15).
inline uint32_t typeNamed(std::string_view name) {
  for (uint32_t type = 0; type < nodeTypeCount; ++type)
    if (NodeTypeTable[type].name && name == NodeTypeTable[type].name) return type;
  throw std::invalid_argument("no node type named " + std::string(name));
}

struct NodeRig {
  RenderFpMode fpMode;
  Engine engine;
  VoiceSlot voice{};
  // Records the engine owns, sized as the engine sizes them: a type that
  // reads past its state is caught by the address sanitizer here too.
  std::vector<Node*> inputs;
  Node* node = nullptr;
  uint16_t params[2] = {0, 0};

  // `paramValue` is the node's parameter words as one 32-bit value (word 0
  // low); `inputCount` < 0 takes the inputs the type reads.
  explicit NodeRig(std::string_view typeName, uint32_t paramValue = 0, int inputCount = -1)
      : NodeRig(typeNamed(typeName), paramValue, inputCount) {}

  NodeRig(uint32_t type, uint32_t paramValue, int inputCount) {
    const NodeTypeInfo& info = NodeTypeTable[type];
    if (inputCount < 0) inputCount = info.minInputs;
    params[0] = static_cast<uint16_t>(paramValue);
    params[1] = static_cast<uint16_t>(paramValue >> 16);
    node = allocNode(engine, type, static_cast<uint32_t>(inputCount), params);
    node->tick = info.tick;
    for (int k = 0; k < inputCount; ++k) {
      inputs.push_back(allocNode(engine, type::Constant, 0, nullptr));
      inputs.back()->tick = holdValue;
      node->input(k) = inputs.back();
    }
    engine.sampleCounter = 1;
    engine.currentVoice = &voice;
    if (info.init) info.init(engine, *node);
  }

  // Parameter words beyond two (a formula program).
  std::vector<uint16_t> paramWords;
  void setParamWords(std::vector<uint16_t> words) {
    paramWords = std::move(words);
    node->params = paramWords.data();
  }

  void set(int k, StereoPair value) { inputs[k]->out = value; }
  void set(int k, double value) { set(k, StereoPair{value, value}); }

  template <class State>
  State& state() {
    return node->as<State>();
  }

  // Evaluates one sample and returns the node's output.
  StereoPair step() {
    node->tick(engine, *node);
    ++engine.sampleCounter;
    return node->out;
  }
};

// Number of random pairs drawn to get from `before` to `after` (-1 if more
// than `limit`): draw counts are part of the sound, since every consumer
// shares one generator.
inline int drawsBetween(RandomState before, RandomState after, int limit = 1 << 20) {
  for (int n = 0; n <= limit; ++n) {
    if (before.laneA == after.laneA && before.laneB == after.laneB) return n;
    nextRandom(before);
  }
  return -1;
}

inline bool flagSet(const Node& node) {
  StereoMask m = bitsOf(node.flag);
  return (m[0] | m[1]) != 0;
}

}  // namespace dvz::test
