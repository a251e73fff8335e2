// Warnings for songs that build but do not sound as written: each one
// pointing at the source line, --werror turning them into errors, and check
// naming patch words and channels for a song file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/toolchain_cli.h"
#include "tools/lang/song_language.h"

namespace dvz {
namespace {

// Lines 1-7: one voice block played by one manager on channel 0; the
// oscillator line varies.
std::string songWith(const std::string& oscillator, const std::string& rest) {
  return "voice v {\n"
         "  env = Envelope()\n"
         "  osc = " + oscillator + "\n"
         "  out = VoiceOut(osc, env, FlagProbe(env))\n"
         "}\n"
         "m = VoiceManager(v)\n"
         "channel 0: m\n" + rest;
}

// Warnings are collected through the options pointer. The build is still expected to succeed,
// because a warning never stops compiling.
std::vector<std::string> warningsOf(const std::string& source) {
  CompileOptions options;
  std::vector<std::string> warnings, errors;
  options.warnings = &warnings;
  SongFile file;
  EXPECT_TRUE(compileSongSource(source, "song.dvs", ".", options, file, errors)) << (errors.empty() ? "" : errors[0]);
  return warnings;
}

TEST(LangWarnings, EachSilentMistakeIsNamedAtItsSourceLine) {
  const std::string tracked = "Oscillator() saw track";
  struct Case {
    const char* what;
    std::string oscillator, rest;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a song without mistakes", tracked, "notes 0 { c4 e4 }\n", {}},
      {"notes on a channel nobody plays", tracked, "notes 0 { c4 }\nnotes 3 { d4 e4 }\n",
       {"song.dvs:9:11: warning: channel 3 has notes but no voice manager plays it; they are silent"}},
      {"no channel with notes is played", tracked, "notes 1 { c4 }\n",
       {"song.dvs:8:11: warning: channel 1 has notes but no voice manager plays it; they are silent (no channel with "
        "notes has a manager: the whole song may be silent)"}},
      {"one manager on two channels", tracked, "channel 1: m\nnotes 0 { c4 }\n",
       {"song.dvs:6:1: warning: 'm': this voice manager is listed on channels 0 and 1: its whole output is summed once "
        "per channel, 2 times as loud, and each of those channels' notes is heard through all of them; give each "
        "channel its own manager"}},
      {"a node nothing reads", tracked, "lonely = Noise()\nnotes 0 { c4 }\n",
       {"song.dvs:8:1: warning: 'lonely': this node is not reachable from the song's output; it is never heard"}},
      {"a node only an unheard node reads, and its manager on no channel", tracked,
       "voice w {\n  out = Noise()\n}\nidle = VoiceManager(w)\nnotes 0 { c4 }\n",
       {"song.dvs:9:3: warning: 'out': this node is not reachable from the song's output; it is never heard",
        "song.dvs:11:1: warning: 'idle': this node is not reachable from the song's output; it is never heard"}},
      {"an oscillator with no pitch at all", "Oscillator() saw", "notes 0 { c4 }\n",
       {"song.dvs:3:3: warning: 'osc': this oscillator neither tracks the note nor has a frequency input: its phase "
        "never moves, so it gives a constant level instead of a tone; add 'track' or a frequency"}},
      {"an oscillator at a fixed frequency", "Oscillator(frequency: 0.01) saw", "notes 0 { c4 }\n", {}},
      {"an oscillator whose frequency a node sets", "Oscillator(frequency: Noise()) saw", "notes 0 { c4 }\n", {}},
      {"a note-on without its note-off", tracked, "notes 0 { c4 }\nevents { 10 0 on 64 100 }\n",
       {"song.dvs:9:10: warning: note e4 on channel 0 is still sounding at the end of the song: no note-off before "
        "frame 110216"}},
      {"a note held past the song's length", tracked, "length 1000\nnotes 0 { c4 }\n",
       {"song.dvs:9:11: warning: note c4 on channel 0 is still sounding at the end of the song: no note-off before "
        "frame 1000"}},
  };
  // The whole vector is compared, so the number, order and text of the warnings all matter; an
  // empty expectation means the song must build silently.
  for (const Case& c : cases) EXPECT_EQ(warningsOf(songWith(c.oscillator, c.rest)), c.expected) << c.what;
}

// Every song in the repository, plus the pin that uses every node, must build with no warnings at
// all.
TEST(LangWarnings, RepositorySongsHaveNone) {
  std::vector<std::string> sources = repositorySongSources();
  sources.push_back(DVZ_SOURCE_DIR "/tests/pins/songs/every-node.dvs");
  for (const std::string& source : sources) {
    CompileOptions options;
    std::vector<std::string> warnings, errors;
    options.warnings = &warnings;
    SongFile file;
    // A song that fails to compile stops the test and shows its path and first error.
    ASSERT_TRUE(compileSongFile(source, options, file, errors)) << source << ": " << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(warnings, std::vector<std::string>{}) << source;
  }
}

// Raw words are taken as they stand: the song check judges them after
// compiling, by patch word, and nothing looks for warnings in a damaged patch.
TEST_F(SongTool, DamagedRawPatchWordsAreRefusedByTheSongCheckWithoutWarnings) {
  std::string source = path("raw.dvs");
  // The patch statement gives three raw words where a node region is expected, which the song
  // check then refuses at patch word 0.
  std::ofstream(source) << "notes 0 { c4 }\npatch 0 0 0 { 1 2 3 }\n";
  CommandResult r = run("build " + source + " -o " + path("raw.dvz"));
  // The refusal fails the build with status 1, prints no warning text and leaves no output file.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(source + ": the compiled song fails a check: patch word 0: the node region is too short"))
      << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("raw.dvz")));
}

// The same shared-manager warning is checked three ways: a --werror build refuses the song, a
// plain build writes it, and check reads the written song file.
TEST_F(SongTool, WarningsArePrintedByBuildAndCheckAndWerrorRefusesTheSong) {
  std::string source = path("shared.dvs");
  std::ofstream(source) << songWith("Oscillator() saw track", "channel 1: m\nnotes 0 { c4 }\n");
  const std::string sharedWarning = "this voice manager is listed on channels 0 and 1";

  // With --werror the warning is printed and then counted as an error, so nothing is written.
  CommandResult r = run("build " + source + " -o " + path("strict.dvz") + " --werror");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(source + ":6:1: warning: 'm': " + sharedWarning), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("warnings are errors (--werror); nothing written"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("strict.dvz")));

  std::string song = path("shared.dvz");
  // Without --werror the build succeeds but still prints the warning, with the source line and
  // column, on stderr.
  r = run("build " + source + " -o " + song);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(source + ":6:1: warning: "), std::string::npos) << r.err;
  ASSERT_TRUE(fs::exists(song));

  // A song file has no source lines: the warning names the node as disasm does, and its patch word.
  r = run("check " + song);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, song + ": valid\n");
  // The patch word index is not fixed by this test, so a regex matches any number there.
  EXPECT_TRUE(std::regex_search(r.err, std::regex(song + ": warning: manager1 \\(patch word [0-9]+\\): " + sharedWarning)))
      << r.err;
  // check with --werror exits 1 and prints no "valid" line on stdout.
  r = run("check " + song + " --werror");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("warnings are errors (--werror)"), std::string::npos) << r.err;
}

// Checked from a built song file, an unplayed channel's notes are named by tick and channel
// instead of a source line.
TEST_F(SongTool, CheckNamesTheChannelAndTickOfANote) {
  std::string source = path("unplayed.dvs");
  std::ofstream(source) << songWith("Oscillator() saw track", "notes 0 { c4 }\nnotes 5 { at 2 d4 }\n");
  std::string song = path("unplayed.dvz");
  ASSERT_EQ(run("build " + source + " -o " + song).status, 0);
  CommandResult r = run("check " + song);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, song + ": warning: tick 345: channel 5 has notes but no voice manager plays it; they are silent\n");
}

}  // namespace
}  // namespace dvz
