// Inputs a user may be handed that once aborted the tool, flooded the
// terminal or drove it: the real duvidize-song, as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/toolchain_cli.h"
#include "tests/toolchain_fixture.h"

namespace dvz {
namespace {

constexpr const char* voiceSource =
    "voice v {\n"
    "  env = Envelope(decay: 0.2, sustain: 0, release: 0.1)\n"
    "  osc = Oscillator(gain: 0.2) saw track\n"
    "  out = VoiceOut(osc, env, FlagProbe(env))\n"
    "}\n"
    "m = VoiceManager(v) voices 8\n"
    "channel 0: m\n";

void writeText(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Bytes a terminal would act on: every control character but the line end.
bool holdsControlCharacters(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\n') || u == 0x7F;
  });
}

using HostileInput = SongTool;

// A directory where a file belongs threw from the stream reader and aborted
// with "terminate called", and an endless file (/dev/zero) was read until
// memory ran out; each reader now says why in one line, stopping one byte
// past its limit.
TEST_F(HostileInput, AFileTheReadersCannotTakeIsOneLineWithTheReason) {
  fs::create_directory(path("songs"));
  const std::string songs = path("songs");
  writeText(path("song.dvs"), std::string(voiceSource) + "notes 0 { c4 }\n");
  writeText(path("midi.dvs"), std::string(voiceSource) + "midi \"songs\"\n");
  writeText(path("sample.dvs"), "sample 1 \"songs\"\n");
  writeText(path("zero.dvs"), "sample 1 \"/dev/zero\"\n");
  const std::string inDir = path("songs") + ": Is a directory";
  const struct {
    std::string arguments;
    std::string err;  // the whole of standard error
  } cases[] = {
      {"check " + songs, "cannot read " + inDir},
      {"info " + songs, "cannot read " + inDir},
      {"render " + songs + " -o " + path("out.wav"), "cannot read " + inDir},
      {"build " + songs + " -o " + path("out.dvz"), "cannot read " + inDir},
      {"build " + path("song.dvs") + " --midi " + songs + " -o " + path("out.dvz"),
       "MIDI import: cannot read " + inDir},
      {"build " + path("midi.dvs") + " -o " + path("out.dvz"),
       path("midi.dvs") + ":8:1: MIDI import: cannot read " + inDir},
      {"build " + path("sample.dvs") + " -o " + path("out.dvz"),
       path("sample.dvs") + ":1:1: sample file: cannot read " + inDir},
      {"render-raw --patch " + songs + " --song " + songs + " --indices 1,2,3 -o " + path("out.wav"),
       "duvidize-song render-raw: cannot read " + inDir},
      {"check " + path("absent.dvz"), "cannot open " + path("absent.dvz") + ": No such file or directory"},
      {"check /dev/zero", "cannot read /dev/zero: more than 67108864 bytes, the most a song file may have"},
      {"build /dev/zero -o " + path("out.dvz"),
       "cannot read /dev/zero: more than 16777216 bytes, the most a song source may have"},
      {"build " + path("zero.dvs") + " -o " + path("out.dvz"),
       path("zero.dvs") + ":1:1: sample file: cannot read /dev/zero: more than 67108864 bytes, the most a sample file may have"},
      {"render-raw --patch /dev/zero --song /dev/zero --indices 1,2,3 -o " + path("out.wav"),
       "duvidize-song render-raw: cannot read /dev/zero: more than 67108864 bytes, the most a patch stream may have"},
  };
  for (const auto& c : cases) {
    CommandResult result = run(c.arguments);
    EXPECT_EQ(result.status, 1) << c.arguments;
    EXPECT_EQ(result.err, c.err + "\n") << c.arguments;
    EXPECT_FALSE(fs::exists(path("out.wav")) || fs::exists(path("out.dvz"))) << c.arguments;
  }
}

// The text of a song reached the terminal raw: an escape sequence in a title
// could retitle and clear it. info shows it escaped; dot keeps labels valid
// DOT (UTF-8, no raw controls); disasm still builds the same file.
TEST_F(HostileInput, SongTextReachesTheTerminalEscaped) {
  SongFile song = fixture::fixtureSong(fixture::fixtureEvents());
  song.title = "\x1b]0;owned\x07\x1b[2J\"q\" \\";
  song.author = "two\nlines \xc2\x9b" "6n caf\xc3\xa9 \xff";
  const std::string file = save("hostile.dvz", song);

  CommandResult info = run("info " + file);
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_FALSE(holdsControlCharacters(info.out));
  EXPECT_NE(info.out.find("title          \\x1b]0;owned\\x07\\x1b[2J\"q\" \\\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("author         two\\nlines \\xc2\\x9b6n caf\xc3\xa9 \\xff\n"), std::string::npos) << info.out;

  CommandResult dot = run("dot " + file);
  ASSERT_EQ(dot.status, 0) << dot.err;
  EXPECT_FALSE(holdsControlCharacters(dot.out));
  EXPECT_NE(dot.out.find("label=\"\\\\x1b]0;owned\\\\x07\\\\x1b[2J\\\"q\\\" \\\\ by two\\\\nlines "), std::string::npos)
      << dot.out;
  if (std::system("command -v dot >/dev/null 2>&1") == 0) {
    writeText(path("graph.dot"), dot.out);
    CommandResult graphviz = test::runCommand("dot -Tsvg " + path("graph.dot"), path("dot-err.txt"));
    EXPECT_EQ(graphviz.status, 0) << graphviz.err;
    EXPECT_EQ(graphviz.err, "");
  }

  CommandResult disasm = run("disasm " + file);
  ASSERT_EQ(disasm.status, 0) << disasm.err;
  EXPECT_FALSE(holdsControlCharacters(disasm.out));
  writeText(path("again.dvs"), disasm.out);
  CommandResult build = run("build " + path("again.dvs") + " -o " + path("again.dvz"));
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(readBytes(path("again.dvz")), readBytes(file));
}

// One mistake repeated 10000 times gave 10000 identical lines (a bigger
// loop gave 220,868); twenty are shown and the rest are counted.
TEST_F(HostileInput, ErrorLinesStopAfterTwentyWithACountOfTheRest) {
  writeText(path("flood.dvs"), std::string(voiceSource) + "tempo 30\nnotes 0 { at 100000 repeat 10000 { c4 } }\n");
  CommandResult build = run("build " + path("flood.dvs") + " -o " + path("out.dvz"));
  EXPECT_EQ(build.status, 1);
  EXPECT_EQ(lineCount(build.err), 21u) << build.err;
  EXPECT_NE(build.err.find(path("flood.dvs") + ":9:36: this event falls on tick"), std::string::npos) << build.err;
  EXPECT_TRUE(build.err.ends_with("\n... and 9980 more errors\n")) << build.err;

  // check lists the engine's problems the same way: notes outside the key table.
  std::vector<SongEvent> events;
  for (uint32_t tick = 0; tick < 100; ++tick) events.push_back({tick, 0, SongEvent::noteOn, 200, 90, 0});
  const std::string file = save("keys.dvz", fixture::fixtureSong(events));
  CommandResult check = run("check " + file);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(lineCount(check.err), 21u) << check.err;
  EXPECT_NE(check.err.find("keys.dvz: song byte 16: note 200 on channel 0 is outside 0-127\n"), std::string::npos);
  EXPECT_NE(check.err.find("\n... and "), std::string::npos) << check.err;
}

// A tick so long that the song passes two hours was once reported as
// "0:00.00 long": the length is counted in wide integers and shown whole.
TEST_F(HostileInput, ATooLongTickIsReportedWithTheRealLength) {
  SongFile song = fixture::fixtureSong({});
  song.song = buildSongStream(120.0f, 1, 0xFFFFFFF0u, {});
  CommandResult check = run("check " + save("long.dvz", song));
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.err.find("the song renders 4294967280 frames, more than the limit of 317520000 (two hours)"),
            std::string::npos)
      << check.err;
}

}  // namespace
}  // namespace dvz
