// Every program that writes a file refuses to write it over one of its own
// inputs, whatever name the output is given, and creates its output before
// the work: the input stays byte for byte, and an unwritable path is
// reported before anything is rendered.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/toolchain_cli.h"
#include "tests/toolchain_fixture.h"

namespace dvz {
namespace {

class OutputSafety : public SongTool {
 protected:
  // The files each command reads, in the scratch directory.
  void SetUp() override {
    SongTool::SetUp();
    fs::copy_file(DVZ_SOURCE_DIR "/examples/voices.dvs", path("voices.dvs"));
    fs::copy(DVZ_SOURCE_DIR "/examples/samples", path("samples"));
    SongFile song = fixture::fixtureSong(fixture::fixtureEvents());
    save("song.dvz", song);
    std::vector<uint8_t> patch;
    for (uint16_t word : song.patch) patch.insert(patch.end(), {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)});
    writeBytes(path("patch.bin"), patch);
    writeBytes(path("song.bin"), song.song);
    indices = std::to_string(song.indices.monoStart) + "," + std::to_string(song.indices.stereoStart) + "," +
              std::to_string(song.indices.constEnd);
    writeBytes(path("font.sf2"), {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
    fs::copy_file(DVZ_BINARY_DIR "/player/duvidize", path("player"));
  }
  std::string indices;
};

TEST_F(OutputSafety, AnOutputThatIsAnInputIsRefusedByEveryNameAndTheInputIsKept) {
  const std::string player = path("player");
  const struct {
    const char* input;  // in the scratch directory
    std::string command;  // OUT stands for the output path
    std::string prefix;   // of the refusal line
  } commands[] = {
      {"voices.dvs", tool + " build " + path("voices.dvs") + " -o OUT", "duvidize-song build: "},
      // Named by the source, so known only once it has compiled.
      {"samples/kick.wav", tool + " build " + path("voices.dvs") + " -o OUT", "duvidize-song build: "},
      {"song.dvz", tool + " render " + path("song.dvz") + " -o OUT", "duvidize-song render: "},
      {"patch.bin", tool + " render-raw --patch " + path("patch.bin") + " --song " + path("song.bin") + " --indices " +
                        indices + " -o OUT",
       "duvidize-song render-raw: "},
      {"song.bin", tool + " render-raw --patch " + path("patch.bin") + " --song " + path("song.bin") + " --indices " +
                       indices + " -o OUT",
       "duvidize-song render-raw: "},
      {"font.sf2", tool + " mkdls " + path("font.sf2") + " -o OUT", "duvidize-song mkdls: "},
      {"font.sf2", tool + " mkdls " + path("font.sf2") + " --list OUT", "duvidize-song mkdls: "},
      {"song.dvz", player + " --render-only --song " + path("song.dvz") + " -o OUT", "duvidize: "},
      {"player", player + " --render-only -o OUT", "duvidize: "},
  };
  for (const auto& c : commands) {
    const std::string input = path(c.input);
    const std::vector<uint8_t> before = readBytes(input);
    fs::remove(path("hard-link"));
    fs::remove(path("symbolic-link"));
    fs::create_hard_link(input, path("hard-link"));
    fs::create_symlink(input, path("symbolic-link"));
    const std::string dotted = (dir->path() / "." / c.input).string();
    for (const std::string& output : {input, dotted, path("hard-link"), path("symbolic-link")}) {
      SCOPED_TRACE(c.command + " with OUT " + output);
      std::string command = c.command;
      command.replace(command.find("OUT"), 3, output);
      CommandResult r = test::runCommand(command, path("stderr.txt"));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.prefix + output + ": the output is the input file " + input + " (refusing to overwrite it)\n");
      EXPECT_TRUE(readBytes(input) == before) << "the input was changed";
      EXPECT_TRUE(fs::is_symlink(path("symbolic-link")));
    }
    // Another file is written as usual (mkdls then finds that the font is
    // no SoundFont).
    std::string command = c.command;
    command.replace(command.find("OUT"), 3, path("other.out"));
    CommandResult r = test::runCommand(command, path("stderr.txt"));
    EXPECT_EQ(r.err.find("refusing"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, command.find(" mkdls ") == std::string::npos ? 0 : 1) << command << ": " << r.err;
    EXPECT_TRUE(readBytes(input) == before) << "the input was changed";
  }
}

// The output is created before the song is rendered: a long song is
// refused at once, before its "rendered" line.
TEST_F(OutputSafety, AnUnwritableOutputIsReportedBeforeTheRender) {
  SongFile song = fixture::fixtureSong(fixture::fixtureEvents());
  song.song = buildSongStream(120, static_cast<int32_t>(maxSongFrames) - 128, 128, {});
  const std::string input = save("long.dvz", song);
  const std::string output = path("missing/x.wav");
  CommandResult r = run("render " + input + " -o " + output);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "duvidize-song render: " + output + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(path("missing")));
}

}  // namespace
}  // namespace dvz
