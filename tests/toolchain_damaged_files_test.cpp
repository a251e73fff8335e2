// Damaged song files whose container is intact (the checksum recomputed):
// every reader either reports a problem or works, and nothing reads out of
// bounds. The sanitizer build of the tests is what makes this bite.
#include <gtest/gtest.h>

#include <random>

#include "tests/toolchain_fixture.h"
#include "tools/commands/command_support.h"
#include "tools/formats/graph_dot.h"
#include "tools/formats/song_info.h"
#include "tools/lang/song_language.h"

namespace dvz {
namespace {

TEST(DamagedSongFiles, ReadersReportOrCopeWithEveryMutation) {
  const SongFile original = fixture::fixtureSong(fixture::fixtureEvents());
  std::mt19937 random(1234);
  int rejected = 0, accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    SongFile file = original;
    int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !file.patch.empty() && !file.song.empty(); ++e) {
      switch (random() % 4) {
        case 0:
          file.patch[random() % file.patch.size()] = static_cast<uint16_t>(random());
          break;
        case 1:
          file.patch[random() % file.patch.size()] ^= static_cast<uint16_t>(1u << (random() % 16));
          break;
        case 2:
          file.song[random() % file.song.size()] = static_cast<uint8_t>(random());
          break;
        case 3:
          (random() % 2 ? file.patch.resize(random() % file.patch.size())
                        : file.song.resize(random() % file.song.size()));
          break;
      }
    }
    // Through the container and back, as a file on disk would come.
    SongFile parsed;
    std::string error;
    ASSERT_TRUE(parseSongFile(serializeSongFile(file), parsed, error)) << error;
    OpenedSong opened;
    std::vector<std::string> problems = checkSong(parsed, opened);
    if (!problems.empty()) {
      ++rejected;
      for (const std::string& line : problems) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      continue;
    }
    ++accepted;
    EXPECT_FALSE(describeSong(opened.file, opened.graph, opened.song).empty());
    EXPECT_FALSE(writeGraphDot(opened.file, opened.graph, opened.song, nodeNames(opened.file)).empty());
    EXPECT_FALSE(writeFullGraphDot(opened.file, opened.graph, nodeNames(opened.file)).empty());
    EXPECT_FALSE(disassembleSong(opened.file).empty());
  }
  // Both paths must have been exercised for the test to mean anything.
  EXPECT_GT(rejected, 100);
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace dvz
