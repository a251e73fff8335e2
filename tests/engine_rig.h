// Builds small patches and songs with the patch builder and renders them
// through the real engine, so tests never count words by hand.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "tools/authoring/patch_builder.h"
#include "engine/validate.h"

namespace dvz::test {

struct Rendered {
  std::vector<float> frames;  // interleaved, renderedFrameCount frames
  float left(size_t frame) const { return frames[2 * frame]; }
  float right(size_t frame) const { return frames[2 * frame + 1]; }
};

// An engine built from a patch and a song that stay alive with it.
struct EngineRig {
  BuiltPatch patch;
  std::vector<uint8_t> song;
  Engine engine;

  EngineRig(const PatchBuilder& builder, std::vector<uint8_t> songStream)
      : patch(builder.build()), song(std::move(songStream)) {
    auto problems = validatePatch(patch.words, patch.indices);
    for (const auto& p : problems) ADD_FAILURE() << p;
    problems = validateSong(song);
    for (const auto& p : problems) ADD_FAILURE() << p;
    synthInit(engine, song, patch.words, patch.indices);
  }

  Node* node(PatchRef ref) { return engine.nodeTable[patch.wordIndex(ref)]; }

  Rendered render() {
    Rendered out;
    out.frames.assign(renderedFrameCount(readSongHeader(song)) * 2, 0.0f);
    renderThread(engine, out.frames.data());
    return out;
  }
};

inline std::vector<uint8_t> silentSong(int32_t frames, uint32_t tickLength = 16) {
  return buildSongStream(120.0f, frames, tickLength, {});
}

}  // namespace dvz::test
