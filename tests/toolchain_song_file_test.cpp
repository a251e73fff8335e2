/*
 * Checks the song file format through its serializer and parser: a round trip keeps every field
 * and gives the same bytes, the layout is fixed byte by byte, and truncations, flipped bytes,
 * wrong magic, a newer version, an oversized length or a trailing byte are refused. Parse errors
 * are one line starting with the byte offset, and loadSongFile puts the path in front of that.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "song/song_file.h"
#include "tests/scratch_dir.h"

namespace dvz {
namespace {

// Title, author, patch and song are all non-empty, so truncations and flipped bytes reach every
// section of the file.
SongFile smallSongFile() {
  SongFile file;
  file.title = "Tiny";
  file.author = "Tester";
  file.indices = {60, 62, 66};
  file.patch = {0x0200, 0xBEEF, 0x1234, 0xDEAD};
  file.song = {0, 0, 0xF0, 0x42, 1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF, 0xFF};
  return file;
}

TEST(SongFile, SerializeParseRoundTrip) {
  SongFile original = smallSongFile();
  std::vector<uint8_t> bytes = serializeSongFile(original);
  SongFile parsed;
  std::string error;
  ASSERT_TRUE(parseSongFile(bytes, parsed, error)) << error;
  EXPECT_EQ(parsed.title, original.title);
  EXPECT_EQ(parsed.author, original.author);
  EXPECT_EQ(parsed.indices.monoStart, 60u);
  EXPECT_EQ(parsed.indices.stereoStart, 62u);
  EXPECT_EQ(parsed.indices.constEnd, 66u);
  EXPECT_EQ(parsed.patch, original.patch);
  EXPECT_EQ(parsed.song, original.song);
  // Serializing the parsed copy again must give identical bytes, so the parser keeps everything
  // the serializer writes.
  EXPECT_EQ(serializeSongFile(parsed), bytes);
}

TEST(SongFile, LayoutIsLittleEndianWithMagicFirst) {
  SongFile file;
  file.title = "T";
  file.patch = {0xABCD};
  std::vector<uint8_t> bytes = serializeSongFile(file);
  // Magic, then version 1 as four little-endian bytes, then title length 1 and 'T', then author
  // length 0.
  const std::vector<uint8_t> head = {'D', 'V', 'Z', 'S', 1, 0, 0, 0, 1, 0, 0, 0, 'T', 0, 0, 0, 0};
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + head.size()), head);
  // magic, version, title, author, 3 indices, word count, 1 word, song count, checksum
  EXPECT_EQ(bytes.size(), 4u + 4 + 5 + 4 + 12 + 4 + 2 + 4 + 4);
  // The single patch word starts at offset 4 + 4 + 5 + 4 + 12 + 4 = 33, with its low byte first.
  EXPECT_EQ(bytes[33], 0xCD);
  EXPECT_EQ(bytes[34], 0xAB);
}

TEST(SongFile, EveryTruncationIsRejectedWithAnOffset) {
  std::vector<uint8_t> bytes = serializeSongFile(smallSongFile());
  // Every prefix, from empty up to one byte short, must fail, and its message must begin with the
  // offset.
  for (size_t length = 0; length < bytes.size(); ++length) {
    SongFile parsed;
    std::string error;
    EXPECT_FALSE(parseSongFile(std::span(bytes).first(length), parsed, error)) << "length " << length;
    EXPECT_EQ(error.rfind("byte ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(SongFile, EveryFlippedByteIsRejected) {
  std::vector<uint8_t> bytes = serializeSongFile(smallSongFile());
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::vector<uint8_t> damaged = bytes;
    // Flipping one bit in any byte, including the trailing checksum, must make parsing fail.
    damaged[at] ^= 0x10;
    SongFile parsed;
    std::string error;
    EXPECT_FALSE(parseSongFile(damaged, parsed, error)) << "byte " << at;
  }
}

TEST(SongFile, SpecificProblemsNameTheirCause) {
  std::vector<uint8_t> good = serializeSongFile(smallSongFile());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected;
  };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> newer = good;
  newer[4] = 2;
  std::vector<uint8_t> hugeTitle = good;
  // This is the top byte of the four-byte title length at bytes 8-11, so the length 4 becomes
  // 0x7F000004, which is 2130706436.
  hugeTitle[11] = 0x7F;
  std::vector<Case> cases = {
      {"empty", {}, "byte 0: not a song file"},
      {"wrong magic", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, "byte 0: not a song file"},
      {"newer version", newer, "byte 4: song file version 2 is not supported"},
      {"huge title", hugeTitle, "byte 8: title of 2130706436 bytes runs past the end"},
      {"trailing byte", trailing, "unexpected bytes after the checksum"},
  };
  for (const Case& c : cases) {
    SongFile parsed;
    std::string error;
    EXPECT_FALSE(parseSongFile(c.bytes, parsed, error)) << c.name;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
  }
}

TEST(SongFile, SaveAndLoadThroughTheFileSystem) {
  test::ScratchDir dir("song-file");
  std::string path = (dir / "tiny.dvz").string();
  std::string error;
  ASSERT_TRUE(saveSongFile(path, smallSongFile(), error)) << error;
  SongFile loaded;
  ASSERT_TRUE(loadSongFile(path, loaded, error)) << error;
  EXPECT_EQ(loaded.patch, smallSongFile().patch);

  // At 20 bytes the file ends just after the author length, before the indices.
  std::filesystem::resize_file(path, 20);
  EXPECT_FALSE(loadSongFile(path, loaded, error));
  EXPECT_EQ(error.rfind(path + ": byte ", 0), 0u) << error;
  EXPECT_FALSE(loadSongFile((dir / "missing.dvz").string(), loaded, error));
  EXPECT_NE(error.find("missing.dvz"), std::string::npos);
}

}  // namespace
}  // namespace dvz
