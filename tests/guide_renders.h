// Sources from docs/song-language.md, and what they sound like: the left
// channel of a source compiled and rendered through the engine.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/validate.h"
#include "song/song_file.h"
#include "tools/lang/song_language.h"

namespace dvz {

// The ```dvs block of the guide whose first line is "# <title>".
inline std::string guideExample(const std::string& title) {
  std::ifstream in(DVZ_SOURCE_DIR "/docs/song-language.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string guide = text.str();
  const std::string start = "```dvs\n# " + title + "\n";
  size_t at = guide.find(start);
  if (at == std::string::npos) return "";
  at += 7;
  return guide.substr(at, guide.find("```", at) - at);
}

inline std::vector<float> renderedLeft(const std::string& source, const std::string& name) {
  SongFile file;
  std::vector<std::string> errors;
  EXPECT_TRUE(compileSongSource(source, name + ".dvs", ".", CompileOptions{}, file, errors))
      << (errors.empty() ? "" : errors[0]);
  EXPECT_TRUE(validatePatch(file.patch, file.indices).empty());
  Engine engine;
  synthInit(engine, file.song, file.patch, file.indices);
  std::vector<float> frames(renderedFrameCount(readSongHeader(file.song)) * 2);
  renderThread(engine, frames.data());
  std::vector<float> left;
  for (size_t i = 0; i < frames.size(); i += 2) left.push_back(frames[i]);
  return left;
}

}  // namespace dvz
