// The formula cookbook of docs/song-language.md: each recipe is built from
// the guide's own text, rendered through the engine, and does what the
// guide says.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "tests/guide_renders.h"

namespace dvz {
namespace {

// The left channel of the recipe's render.
std::vector<float> rendered(const std::string& title) {
  const std::string source = guideExample(title);
  EXPECT_NE(source, "") << title << " is not in the guide";
  std::vector<float> left = renderedLeft(source, title);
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
