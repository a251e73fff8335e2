// Every song source in the repository renders to exactly the pinned frames.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/pins/render_pins.h"

namespace dvz {
namespace {

TEST(RenderPins, EverySongRendersToItsPinnedFrames) {
  const std::filesystem::path repository = DVZ_SOURCE_DIR;
  std::ifstream in(repository / "tests/pins/renders.txt");
  ASSERT_TRUE(in) << "tests/pins/renders.txt is missing; scripts/pin-renders.sh writes it";
  std::vector<pins::RenderPin> pinned = pins::parsePins({std::istreambuf_iterator<char>(in), {}});

  std::vector<std::string> sources = pins::pinnedSources(repository);
  // Pins and sources are paired by position, so the two counts must agree before the loop reads
  // pinned[i]; inside the loop each pair must then name the same song, so an added or reordered
  // source fails here instead of comparing the wrong frames.
  ASSERT_EQ(pinned.size(), sources.size()) << "every song source is pinned; scripts/pin-renders.sh adds new ones";
  for (size_t i = 0; i < sources.size(); ++i) {
    ASSERT_EQ(pinned[i].song, sources[i]);
    std::vector<float> frames;
    std::string error;
    ASSERT_TRUE(pins::renderSource(repository, sources[i], frames, error)) << error;
    // comparePin returns an empty string when the fresh render's pin matches the stored one, and
    // otherwise a description used as the failure message; EXPECT rather than ASSERT lets every
    // changed song be reported in one run.
    std::string change = pins::comparePin(pinned[i], pins::pinOf(sources[i], frames));
    EXPECT_TRUE(change.empty()) << change;
  }
}

}  // namespace
}  // namespace dvz
