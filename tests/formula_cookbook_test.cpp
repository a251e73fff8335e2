// The formula cookbook of docs/song-language.md: each recipe is built from
// the guide's own text, rendered through the engine, and does what the
// guide says.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/validate.h"
#include "song/song_file.h"
#include "tools/lang/song_language.h"

namespace dvz {
namespace {

// The ```dvs block of the guide whose first line is "# <title>".
std::string recipe(const std::string& title) {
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

// The left channel of the recipe's render.
std::vector<float> rendered(const std::string& title) {
  const std::string source = recipe(title);
  EXPECT_NE(source, "") << title << " is not in the guide";
  SongFile file;
  std::vector<std::string> errors;
  EXPECT_TRUE(compileSongSource(source, title + ".dvs", ".", CompileOptions{}, file, errors))
      << (errors.empty() ? "" : errors[0]);
  EXPECT_TRUE(validatePatch(file.patch, file.indices).empty());
  Engine engine;
  synthInit(engine, file.song, file.patch, file.indices);
  std::vector<float> frames(renderedFrameCount(readSongHeader(file.song)) * 2);
  renderThread(engine, frames.data());
  std::vector<float> left;
  for (size_t i = 0; i < frames.size(); i += 2) left.push_back(frames[i]);
  EXPECT_GT(left.size(), 44100u);
  return left;
}

TEST(FormulaCookbook, ClipperHoldsTheSignalWithinHalf) {
  std::vector<float> out = rendered("Clipper");
  size_t atCeiling = 0, atFloor = 0, inside = 0;
  for (float v : out) {
    ASSERT_LE(v, 0.5f);
    ASSERT_GE(v, -0.5f);
    atCeiling += v == 0.5f;
    atFloor += v == -0.5f;
    inside += v > -0.5f && v < 0.5f && v != 0.0f;
  }
  // A full-scale sine spends two thirds of its time beyond ±0.5.
  EXPECT_GT(atCeiling, out.size() / 4);
  EXPECT_GT(atFloor, out.size() / 4);
  EXPECT_GT(inside, out.size() / 5);
}

TEST(FormulaCookbook, BitCrusherGivesQuarterSteps) {
  std::vector<float> out = rendered("Bit-crusher");
  std::set<float> levels;
  for (float v : out) {
    ASSERT_EQ(v * 4, std::floor(v * 4)) << v;
    levels.insert(v);
  }
  EXPECT_EQ(levels.size(), 9u);  // -1, -0.75, ..., 1
}

TEST(FormulaCookbook, SampleAndHoldChangesEveryHundredSamples) {
  std::vector<float> out = rendered("Sample-and-hold");
  size_t changes = 0;
  for (size_t n = 1; n < out.size(); ++n) {
    if (out[n] == out[n - 1]) continue;
    ++changes;
    ASSERT_EQ((n + 1) % 100, 0u) << "a change at sample " << n;
  }
  EXPECT_GT(changes, out.size() / 100 - 2);
}

}  // namespace
}  // namespace dvz
