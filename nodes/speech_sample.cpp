// SpeechSample speaks its attached text once, on its first tick, through the
// engine's speech service, and keeps the result as mono frames in both
// halves. `out` is never written: the node is only read as a sample source.
#include "nodes/speech_sample.h"

#include <string_view>

#include "engine/engine.h"

namespace dvz {

namespace {

// The attached text: its bytes up to the first zero byte or the block's end
// (the block's byte count is the stream word just before it), so that a
// block without its terminating zero is never read past.
std::string_view attachedText(const Node& node) {
  if (!node.extra) return {};
  const uint16_t blockBytes = reinterpret_cast<const uint16_t*>(node.extra)[-1];
  const char* text = reinterpret_cast<const char*>(node.extra);
  size_t length = 0;
  while (length < blockBytes && text[length] != '\0') ++length;
  return {text, length};
}

}  // namespace

void tickSpeechSample(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  if (!allBitsZero(node.flag)) return;  // the speech exists
  node.flag = K[7];

  const std::vector<int16_t> pcm = engine.speak ? engine.speak(attachedText(node)) : std::vector<int16_t>{};
  const double frames = static_cast<double>(pcm.size());
  node.sampleLength = StereoPair{frames, frames};
  if (pcm.empty()) return;
  auto* data = static_cast<StereoPair*>(allocBlock(engine, pcm.size() * sizeof(StereoPair)));
  for (size_t k = 0; k < pcm.size(); ++k) {
    const double s = static_cast<double>(pcm[k]);
    data[k] = StereoPair{s, s} / K[13];
  }
  node.buffer = data;
  node.sampleData = data;
}

}  // namespace dvz
