// Renders a patch whose output pulls one SpeechSample node, on a render
// thread as the player does, and prints the speech's frame count and a hash
// of its frames: the speech tests run it in fresh processes to see that a
// render repeats, and under strace to see what it opens.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/validate.h"
#include "nodes/samples.h"
#include "platform/speech.h"
#include "tools/authoring/patch_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: duvidize_speech_check MARKUP\n");
    return 2;
  }
  using namespace dvz;
  PatchBuilder builder;
  PatchRef speech = builder.node(type::SpeechSample, Scope::global);
  std::vector<uint8_t> text(argv[1], argv[1] + std::strlen(argv[1]) + 1);
  builder.attachBytes(speech, text);
  builder.setRoot(type::Mul, {speech, builder.constant(0.0f)});
  BuiltPatch patch = builder.build();
  std::vector<uint8_t> song = buildSongStream(120.0f, 64, 16, {});
  if (!validatePatch(patch.words, patch.indices).empty() || !validateSong(song).empty()) {
    std::fprintf(stderr, "duvidize_speech_check: the patch fails its check\n");
    return 1;
  }

  Engine engine;
  engine.speak = speakMarkup;
  synthInit(engine, song, patch.words, patch.indices);
  std::vector<float> frames(renderedFrameCount(readSongHeader(song)) * 2);
  std::thread render([&] { renderThread(engine, frames.data()); });
  render.join();

  const Node& node = *engine.nodeTable[patch.wordIndex(speech)];
  const auto count = static_cast<uint64_t>(node.sampleLength[0]);
  uint64_t hash = 1469598103934665603u;  // FNV-1a over the frames' bytes
  const auto* bytes = reinterpret_cast<const unsigned char*>(node.sampleData);
  for (uint64_t i = 0; i < count * sizeof(StereoPair); ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
  std::printf("frames %" PRIu64 " hash %016" PRIx64 "\n", count, hash);
  return 0;
}
