// duvidize-song exe through the real programs: the executable it writes
// renders what `render` renders, and a copy that lost bytes or had one
// changed is refused with one line.
#include <sys/stat.h>

#include "tests/playback/test_song.h"
#include "tests/toolchain_cli.h"

namespace dvz {
namespace {

// Fixture for driving the `exe` subcommand of duvidize-song and then running the executable it
// writes. Each test's files live under path(), so names such as "song-exe" and "song.dvz" are
// shared between the helpers and the test bodies.
class Exe : public SongTool {
 protected:
  // The player in the build tree; the written executable is this file's bytes followed by the
  // song's.
  const std::string player = DVZ_BINARY_DIR "/player/duvidize";

  // A song executable made from the test arpeggio; songBytes is the .dvz's size.
  std::string makeExecutable(size_t& songBytes) {
    // The second test relies on "song.dvz" staying in the scratch directory, for its later
    // `--song` run.
    std::string song = save("song.dvz", testsong::makeArpeggioSong(1.2, "Exe arpeggio"));
    songBytes = fs::file_size(song);
    CommandResult made = run(song + " -o " + path("song-exe"));
    EXPECT_EQ(made.status, 0) << made.err;
    return path("song-exe");
  }
  // Prefixes "exe ", so every run() here is the exe subcommand; other subcommands go through
  // SongTool::run directly.
  CommandResult run(const std::string& arguments) { return SongTool::run("exe " + arguments); }
  // Runs any command line, such as the written executable itself, with its standard error captured
  // through stderr.txt.
  CommandResult runProgram(const std::string& command) { return test::runCommand(command, path("stderr.txt")); }
};

TEST_F(Exe, WritesAnExecutableThatRendersWhatRenderRenders) {
  std::string song = save("song.dvz", testsong::makeArpeggioSong(1.2, "Exe arpeggio"));
  CommandResult made = run(song + " -o " + path("song-exe"));  // the player found in the build tree
  ASSERT_EQ(made.status, 0) << made.err;
  const size_t songBytes = fs::file_size(song), playerBytes = fs::file_size(player);
  auto grouped = [](size_t n) {
    std::string digits = std::to_string(n), out;
    // Inserts a comma wherever a multiple of three digits remains: 1234567 gets commas before the
    // 2 and the 5, giving "1,234,567".
    for (size_t i = 0; i < digits.size(); ++i) out += (i && (digits.size() - i) % 3 == 0 ? "," : "") + digits.substr(i, 1);
    return out;
  };
  EXPECT_EQ(made.out, "wrote " + path("song-exe") + ": " + grouped(playerBytes + songBytes) + " bytes (player " +
                          grouped(playerBytes) + " + song " + grouped(songBytes) + ")\n");
  EXPECT_EQ(fs::file_size(path("song-exe")), playerBytes + songBytes);
  struct stat info;
  ASSERT_EQ(::stat(path("song-exe").c_str(), &info), 0);
  // umask can only be read by setting it, so it is set to 0 and at once restored. With a umask of
  // 022 the executable must have mode 0755.
  mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(info.st_mode & 07777, 0777 & ~umask);

  CommandResult played = runProgram(path("song-exe") + " --render-only -o " + path("exe.wav"));
  ASSERT_EQ(played.status, 0) << played.err;
  EXPECT_NE(played.out.find("Song   : Exe arpeggio\n"), std::string::npos) << played.out;
  ASSERT_EQ(SongTool::run("render " + song + " -o " + path("render.wav")).status, 0);
  ASSERT_EQ(runProgram(player + " --render-only --song " + song + " -o " + path("player.wav")).status, 0);
  // The executable, `render` and the player given the same song with --song must write
  // byte-identical WAV files.
  EXPECT_TRUE(readBytes(path("exe.wav")) == readBytes(path("render.wav")));
  EXPECT_TRUE(readBytes(path("exe.wav")) == readBytes(path("player.wav")));
}

TEST_F(Exe, ADamagedOrCutShortCopyIsRefused) {
  size_t songBytes = 0;
  const std::vector<uint8_t> whole = readBytes(makeExecutable(songBytes));
  const std::string prefix = "duvidize: this executable's song is damaged or cut short (";
  const struct {
    const char* what;
    size_t keep;          // bytes kept from the start
    size_t flippedFromEnd;  // 0: none
    std::string err;
  } cases[] = {
      {"one byte short", whole.size() - 1, 0,
       prefix + "expected " + std::to_string(songBytes) + " bytes, found " + std::to_string(songBytes - 1) + ")\n"},
      {"half the song gone", whole.size() - songBytes / 2, 0,
       prefix + "expected " + std::to_string(songBytes) + " bytes, found " + std::to_string(songBytes - songBytes / 2) +
           ")\n"},
      {"the whole song gone", whole.size() - songBytes, 0,
       prefix + "expected " + std::to_string(songBytes) + " bytes, found 0)\n"},
      {"a byte changed in the song", whole.size(), songBytes / 3,
       prefix + std::to_string(songBytes) + " bytes, but their checksum does not match)\n"},
  };
  for (const auto& c : cases) {
    // Keeps the first c.keep bytes; cutting from the end removes song bytes, since the song is the
    // tail of the file.
    std::vector<uint8_t> copy(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(c.keep));
    // Flipping bit 0x40 leaves the length intact, so only the checksum can catch it. With a
    // 300-byte song, the changed byte is 100 from the end, inside the song.
    if (c.flippedFromEnd) copy[copy.size() - c.flippedFromEnd] ^= 0x40;
    writeBytes(path("damaged"), copy);
    // Sets the mode to exactly owner read, write and execute, so the copy can be run.
    fs::permissions(path("damaged"), fs::perms::owner_all);
    CommandResult result = runProgram(path("damaged") + " --render-only -o " + path("damaged.wav"));
    // Each refusal must exit with status 2 and one exact line, and must not create the WAV.
    EXPECT_EQ(result.status, 2) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    EXPECT_FALSE(fs::exists(path("damaged.wav"))) << c.what;
  }
  // --song still takes over from the song inside.
  CommandResult other = runProgram(path("damaged") + " --render-only --song " + path("song.dvz") + " -o " + path("x.wav"));
  // "damaged" still holds the last case, full length with one byte changed; a song given with
  // --song is used instead of it, and the run succeeds.
  EXPECT_EQ(other.status, 0) << other.err;
}

TEST_F(Exe, RefusesBadSongsPlayersAndOutputsThatAreInputs) {
  size_t songBytes = 0;
  const std::string executable = makeExecutable(songBytes);
  const std::string song = path("song.dvz");
  // Three bytes are too few to be a song, so building from bad.dvz must fail.
  writeBytes(path("bad.dvz"), {'D', 'V', 'Z'});
  // Writing to a symlink that resolves to the input must be refused like writing to the input
  // itself.
  fs::create_symlink(song, path("link-to-song"));
  fs::copy_file(player, path("player-copy"));
  // Snapshots taken before the cases so that the checks after the loop prove no refused command
  // rewrote the song or the player.
  const std::vector<uint8_t> songBefore = readBytes(song), playerBefore = readBytes(path("player-copy"));
  const struct {
    std::string arguments;
    int status;
    std::string err;
  } cases[] = {
      {path("bad.dvz") + " -o " + path("out"), 1, path("bad.dvz") + ": "},
      {song + " -o " + song, 2, "duvidize-song exe: " + song + ": is the input " + song},
      {song + " -o " + path("link-to-song"), 2, "duvidize-song exe: " + path("link-to-song") + ": is the input " + song},
      {song + " --player " + path("player-copy") + " -o " + path("player-copy"), 2,
       "duvidize-song exe: " + path("player-copy") + ": is the input " + path("player-copy")},
      {song + " --player " + executable + " -o " + path("out"), 1,
       "duvidize-song exe: " + executable + ": no empty song marker in it"},
      {song + " --player " + song + " -o " + path("out"), 1, "duvidize-song exe: " + song + ": no empty song marker"},
      {song, 2, "duvidize-song exe: no output file given (-o NAME)"},
  };
  for (const auto& c : cases) {
    CommandResult result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments;
    // Only the start of standard error is fixed; for bad.dvz that is just the file name, since the
    // rest comes from the song reader.
    EXPECT_TRUE(result.err.starts_with(c.err)) << c.arguments << "\n" << result.err;
    // No case may leave "out" behind, including those that fail after their arguments were
    // accepted.
    EXPECT_FALSE(fs::exists(path("out"))) << c.arguments;
  }
  EXPECT_TRUE(readBytes(song) == songBefore);
  EXPECT_TRUE(readBytes(path("player-copy")) == playerBefore);
}

}  // namespace
}  // namespace dvz
