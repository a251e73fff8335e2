// build -> disasm -> build gives the same bytes, for every song source in
// the repository and for songs laid out by other means; build checks what
// it writes and never leaves a half-written file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/toolchain_cli.h"
#include "tests/toolchain_fixture.h"

namespace dvz {
namespace {

class SongRoundTrip : public SongTool {
 protected:
  // Disassembles built, builds the result again and compares the bytes.
  void expectRoundTrip(const std::string& built, const std::string& what) {
    CommandResult check = run("check " + built);
    EXPECT_EQ(check.status, 0) << what << ": " << check.err;
    CommandResult disasm = run("disasm " + built + " > " + path("again.dvs"));
    ASSERT_EQ(disasm.status, 0) << what << ": " << disasm.err;
    CommandResult rebuild = run("build " + path("again.dvs") + " -o " + path("again.dvz"));
    ASSERT_EQ(rebuild.status, 0) << what << ": " << rebuild.err;
    EXPECT_TRUE(readBytes(built) == readBytes(path("again.dvz"))) << what << " changed on the way through disasm";
  }
};

TEST_F(SongRoundTrip, EverySongSourceInTheRepository) {
  std::vector<std::string> sources = repositorySongSources();
  ASSERT_FALSE(sources.empty()) << "examples/hello.dvs at least";
  for (const std::string& source : sources) {
    CommandResult build = run("build " + source + " -o " + path("song.dvz"));
    ASSERT_EQ(build.status, 0) << source << ": " << build.err;
    expectRoundTrip(path("song.dvz"), source);
  }
}

TEST_F(SongRoundTrip, PatchLaidOutByThePatchBuilder) {
  expectRoundTrip(save("fixture.dvz", fixture::fixtureSong(fixture::fixtureEvents())), "the fixture song");
}

// A MIDI file written by csvmidi (Debian package midicsv) replaces the notes
// of the example: the song then holds exactly the file's events.
TEST_F(SongRoundTrip, NotesFromAMidiFileWrittenByAnotherProgram) {
  std::ofstream(path("song.csv")) << "0, 0, Header, 1, 2, 480\n"
                                     "1, 0, Start_track\n"
                                     "1, 0, Tempo, 500000\n"
                                     "1, 960, Tempo, 250000\n"
                                     "1, 1920, End_track\n"
                                     "2, 0, Start_track\n"
                                     "2, 0, Note_on_c, 0, 60, 90\n"
                                     "2, 480, Note_off_c, 0, 60, 0\n"
                                     "2, 480, Control_c, 1, 74, 100\n"
                                     "2, 960, Pitch_bend_c, 1, 12000\n"
                                     "2, 1440, Note_on_c, 9, 36, 127\n"
                                     "2, 1440, Note_on_c, 9, 36, 0\n"
                                     "2, 1920, End_track\n"
                                     "0, 0, End_of_file\n";
  std::string command = "csvmidi -z '" + path("song.csv") + "' '" + path("song.mid") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "needs csvmidi from the Debian package midicsv";

  CommandResult build = run("build " DVZ_SOURCE_DIR "/examples/hello.dvs --midi " + path("song.mid") + " -o " +
                            path("song.dvz"));
  ASSERT_EQ(build.status, 0) << build.err;
  CommandResult events = run("events " + path("song.dvz"));
  EXPECT_EQ(events.out,
            "0 0 on 60 90\n"
            "172 0 off 60\n"    // 0.5 s at 120 BPM
            "172 1 cc 74 100\n"
            "345 1 cc 0 93\n"   // pitch bend 12000: its high seven bits
            "431 9 on 36 127\n" // 1.25 s, after the tempo doubled at 1 s
            "432 9 off 36\n");  // velocity 0 on the same tick: one tick later
  CommandResult info = run("info " + path("song.dvz"));
  EXPECT_NE(info.out.find("tempo          120 BPM\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("length         143496 frames"), std::string::npos) << info.out;  // 432 ticks + 2 s
  expectRoundTrip(path("song.dvz"), "the MIDI song");
}

TEST_F(SongRoundTrip, FailedBuildKeepsTheEarlierFile) {
  std::string out = path("song.dvz");
  std::ofstream(out) << "earlier";
  std::ofstream(path("broken.dvs")) << "title \"Broken\"\nosc = NoSuchNode()\n";
  CommandResult build = run("build " + path("broken.dvs") + " -o " + out);
  EXPECT_EQ(build.status, 1);
  EXPECT_NE(build.err.find(path("broken.dvs") + ":2:"), std::string::npos) << build.err;
  EXPECT_EQ(readText(out), "earlier");

  build = run("build " DVZ_SOURCE_DIR "/examples/hello.dvs --midi " + path("absent.mid") + " -o " + out);
  EXPECT_EQ(build.status, 1);
  EXPECT_NE(build.err.find("absent.mid"), std::string::npos) << build.err;
  EXPECT_EQ(readText(out), "earlier");
  for (const auto& entry : fs::directory_iterator(dir->path()))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace dvz
