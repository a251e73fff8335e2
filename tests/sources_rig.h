// A single node under test, fed by inputs whose values the test sets, ticked
// sample by sample the way the render thread does it (sampleCounter from 1,
// render floating-point mode), with one voice slot as the current voice.
#pragma once

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "nodes/voices.h"

namespace dvz::test {

inline void holdValue(Engine&, Node&) {}

struct SourceRig {
  RenderFpMode fpMode;
  Engine engine;
  VoiceSlot voice{};
  std::vector<std::unique_ptr<Node>> inputs;
  std::unique_ptr<Node> node = std::make_unique<Node>();
  uint16_t params[2] = {0, 0};

  SourceRig(TickFn tick, int inputCount, uint16_t param = 0) {
    params[0] = param;
    node->tick = tick;
    node->params = params;
    node->inputCount = static_cast<uint32_t>(inputCount);
    for (int k = 0; k < inputCount; ++k) {
      inputs.push_back(std::make_unique<Node>());
      inputs.back()->tick = holdValue;
      node->inputs[k] = inputs.back().get();
    }
    engine.sampleCounter = 1;
    engine.currentVoice = &voice;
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
