// The player's main flow against a scripted world: the exact console texts,
// the progress marks, the WAV file, and the ways a run can go wrong.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <cstring>

#include "engine/engine.h"
#include "engine/level_meter.h"
#include "base/dls_file.h"
#include "base/output_file.h"
#include "nodes/samples.h"
#include "tools/authoring/patch_builder.h"
#include "tests/playback/test_song.h"
#include "tests/player_world.h"
#include "tests/run_command.h"

namespace dvz {
namespace {

using playertest::readFile;
using playertest::ScriptedWorld;

// The whole console text for shortSong with the default output name: 52920 frames are 1.2 s, shown
// rounded down as 0:01, and the text ends on "PlayPos: " with no line feed, so the progress marks
// continue that line.
const std::string banner =
    "Duvidize\n"
    "\n"
    "Song   : Test arpeggio\n"
    "Author : Duvidize tests\n"
    "Length : 0:01\n"
    "\n"
    "Precalc is 10s. If your CPU is too slow just enjoy the silence at some point :)\n"
    "In any case: wait for the program to finish,you'll get a exemusic.wav file then\n"
    "\n"
    "PlayPos: ";

// 1.2 s, not a whole number of 128-frame ticks, so the renderer writes more
// frames than the song has.
constexpr int32_t songLength = 52920;
// 1.2 s at 44100 frames a second gives the 52920 frames of songLength; at 128-frame ticks the
// notes run from tick 86 in steps of 68, so two notes (86 to 154 and 154 to 222) fit before tick
// 241.
SongFile shortSong() { return testsong::makeArpeggioSong(1.2); }

// The frames as the engine renders them, without the player.
std::vector<float> renderDirectly(const SongFile& file) {
  std::vector<uint8_t> song = file.song;
  auto engine = std::make_unique<Engine>();
  synthInit(*engine, song, file.patch, file.indices);
  // Sized by renderedFrameCount rather than songLength, since the renderer writes whole ticks and
  // so more frames than the song has; times two for interleaved left and right floats.
  std::vector<float> frames(renderedFrameCount(readSongHeader(song)) * 2);
  // Called on this thread, so the buffer is complete when it returns.
  renderThread(*engine, frames.data());
  return frames;
}

// Serialized once into a function-local static, so the span handed back stays valid for every
// later call; the error string is never set.
std::span<const uint8_t> embeddedShortSong(std::string&) {
  static const std::vector<uint8_t> bytes = serializeSongFile(shortSong());
  return bytes;
}

// The characters become bytes one for one, with no terminating zero.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Lengths are cut down to whole seconds: 44099 frames still show 0:00, 9656359 frames are 218.96 s
// and show 3:38, and a negative length shows 0:00.
TEST(PlayerBanner, ShowsTitleAuthorAndLengthRoundedDownToSeconds) {
  const struct {
    int32_t songLength;
    const char* length;
  } cases[] = {{0, "0:00"}, {44099, "0:00"}, {44100, "0:01"}, {60 * 44100 - 1, "0:59"},
               {9656359, "3:38"}, {605 * 44100, "10:05"}, {-5, "0:00"}};
  for (const auto& c : cases) {
    // The output name is passed in because the banner's last lines name the file to be written.
    std::string text = bannerText("Vodudedav", "Voduzira", c.songLength, "exemusic.wav");
    EXPECT_NE(text.find("\nSong   : Vodudedav\nAuthor : Voduzira\nLength : " + std::string(c.length) + "\n\n"),
              std::string::npos)
        << c.songLength;
  }
  std::string full = bannerText("Test arpeggio", "Duvidize tests", songLength, "exemusic.wav");
  EXPECT_EQ(full, banner);
  // The promise line names whatever output path was given, not a fixed file name.
  EXPECT_NE(bannerText("T", "A", 1, "out/song.wav").find("you'll get a out/song.wav file then\n"), std::string::npos);
}

TEST(PlayerProgress, MarksFollowThePolledPosition) {
  // step = 700 / 70 = 10; "#" is a mark, "s" a poll's sleep.
  const struct {
    const char* what;
    // What the scripted device reports, one entry per poll, in order.
    std::vector<uint32_t> positions;
    // The index of the Escape query that answers yes; -1 never does.
    int escapeAtQuery;
    const char* log;
  } cases[] = {
      {"first mark at the first poll at or past the step; lastMark takes the polled position",
       {0, 5, 10, 15, 19, 20, 35, 44, 45, 700}, -1, "ss#sss#s#ss#s#s"},
      {"one mark per poll however far the position jumped", {0, 50, 55, 700}, -1, "s#ss#s"},
      {"ends at the first poll at or past the song's end", {3, 699, 700, 800}, -1, "s#ss"},
      {"Escape ends the marks after the poll that follows it", {0, 10, 20, 30, 40}, 2, "s#s"},
  };
  for (const auto& c : cases) {
    ScriptedWorld world;
    world.positions = c.positions;
    world.escapeAtQuery = c.escapeAtQuery;
    PlayerSystem system = world.system();
    // The device hands out the scripted positions one per call, so each poll of showProgress
    // consumes one entry.
    playertest::ScriptedAudio device(c.positions, world);
    showProgress(700, [&] { return device.position(); }, system);
    // The log interleaves sleeps and marks in the order showProgress made them, so it checks both
    // the count and the timing of the marks.
    EXPECT_EQ(world.log, c.log) << c.what;
  }
}

TEST(PlayerProgress, FewerThanSeventyMarksAtTheRealPollingRate) {
  // 128 ms of sound per poll is 5644.8 frames. A mark needs 25 polls
  // (24 polls are 135480 frames, short of the step of 137947), so marks fall
  // every 141125 frames: 68 of them before the song's 9656359 frames end.
  ScriptedWorld world;
  PlayerSystem system = world.system();
  uint64_t polls = 0;
  // Each call moves the position on by 5645 frames, 5644.8 rounded up, starting from 0 at the
  // first poll.
  showProgress(9656359, [&] { return static_cast<uint32_t>(polls++ * 5645); }, system);
  EXPECT_EQ(std::count(world.out.begin(), world.out.end(), '#'), 68);
}

// Without sound the marks follow the rendering and end with all 70, several
// at a poll when rendering runs ahead of the polls (here the scripted polls
// take no time, or take their real 128 ms while the render takes a few).
TEST(PlayerProgress, WithoutSoundTheMarksFollowTheRenderToAllSeventy) {
  test::ScratchDir dir("marks");
  const struct {
    const char* what;
    int32_t frames;
  } songs[] = {{"a multiple of 70 frames", 52920}, {"not a multiple of 70", 52919}, {"fewer frames than marks", 69}};
  for (const auto& s : songs)
    for (bool renderOnly : {true, false})
      for (bool realPolls : {false, true}) {
        SCOPED_TRACE(std::string(s.what) + (renderOnly ? ", --render-only" : ", no device") +
                     (realPolls ? ", real polls" : ", instant polls"));
        // One note of key 60 from tick 0 to tick 32, so every length has some sound.
        SongFile song = testsong::makeSawtoothSong("Marks", "Duvidize tests", s.frames, {{0, 32, 60, 100}});
        ScriptedWorld world;
        world.hasDevice = false;
        PlayerSystem system = world.system();
        if (realPolls)
          system.sleep = [scripted = system.sleep](uint32_t ms) {
            scripted(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          };
        PlayerOptions options;
        options.outputPath = (dir / "out.wav").string();
        options.renderOnly = renderOnly;
        ASSERT_EQ(playSong(song, options, system), 0) << world.err;
        const std::string banner = bannerText(song.title, song.author, s.frames, options.outputPath);
        ASSERT_TRUE(world.out.starts_with(banner)) << world.out;
        const std::string after = world.out.substr(banner.size());
        // All 70 marks come first, then the line feed, then the levels line beginning "peak ".
        EXPECT_TRUE(after.starts_with(std::string(progressMarks, '#') + "\npeak ")) << after;
        // A 44-byte header plus 8 bytes per frame (two 4-byte floats), whatever the length.
        EXPECT_EQ(readFile(options.outputPath).size(), 44u + 8u * static_cast<uint32_t>(s.frames));
        if (realPolls) {
          // Only the part of the log up to the last mark: with real 128 ms polls at most two
          // sleeps may come before it, which shows the marks catch up several at a poll.
          const std::string marking = world.log.substr(0, world.log.rfind('#'));
          EXPECT_LE(std::count(marking.begin(), marking.end(), 's'), 2) << world.log;
        }
      }
}

TEST(PlayerFlow, PlaysAfterTheHeadStartAndWritesTheFile) {
  test::ScratchDir dir("play");
  const std::string output = (dir / "exemusic.wav").string();
  SongFile song = shortSong();
  ScriptedWorld world;
  // 52920 / 70 = 756 frames per mark.
  const uint32_t step = songLength / 70;
  // 755 is one short of a mark, 756 and 2268 each give one, 52919 gives the third, and 52920
  // reaches the end, so the test expects three marks.
  world.positions = {0, step - 1, step, 3 * step, songLength - 1, songLength};
  PlayerSystem system = world.system();
  PlayerOptions options;
  options.outputPath = output;

  ASSERT_EQ(playSong(song, options, system), 0) << world.err;

  EXPECT_EQ(world.err, "");
  // Head start, then playback, six polls with three marks, then the wait
  // for the renderer (at least one poll, the flag is tested after it).
  EXPECT_TRUE(world.log.starts_with("S10000 play ss#s#s#ss")) << world.log;
  // The device gets exactly the song's frames, none of the renderer's extra ones past the end.
  EXPECT_EQ(world.playedCount, static_cast<uint32_t>(songLength));

  std::vector<uint8_t> file = readFile(output);
  // 52920 frames: 423360 data bytes (0x675c0), RIFF size 423396 (0x675e4).
  const std::vector<uint8_t> expectedHeader = {
      'R', 'I', 'F', 'F', 0xe4, 0x75, 0x06, 0x00, 'W', 'A', 'V', 'E',  //
      'f', 'm', 't', ' ', 16, 0, 0, 0, 3, 0, 2, 0,                     // IEEE float, stereo
      0x44, 0xac, 0, 0, 0x20, 0x62, 0x05, 0, 8, 0, 32, 0,              // 44100, 352800, 8, 32
      'd', 'a', 't', 'a', 0xc0, 0x75, 0x06, 0x00};
  // 44 + 8 × 52920 = 423404 bytes.
  ASSERT_EQ(file.size(), 44u + 8u * songLength);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 44), expectedHeader);
  std::vector<float> rendered = renderDirectly(song);
  // The direct render holds more frames than the file, so only its first songLength frames are
  // compared.
  ASSERT_GT(rendered.size(), 2u * songLength);
  EXPECT_EQ(std::memcmp(file.data() + 44, rendered.data(), 8u * songLength), 0) << "data differs from the render";

  // After the marks, the levels of exactly the frames in the file: the
  // renderer's frames past the song's end do not count.
  std::vector<float> written(2u * songLength);
  std::memcpy(written.data(), file.data() + 44, 8u * songLength);
  LevelMeter levels;
  // Metered on exactly the frames written, so the expected summary matches the player's only if it
  // ignores the frames past the song's end.
  levels.add(written);
  EXPECT_EQ(world.out, bannerText(song.title, song.author, songLength, output) + "###\n" + levels.summary() + "\n");
  // An audible song whose peak stays below full scale reads as a negative number of dB.
  EXPECT_TRUE(levels.summary().starts_with("peak -")) << levels.summary();
}

TEST(PlayerFlow, WithoutADeviceOnlyRendersAndMatchesRenderOnly) {
  test::ScratchDir dir("nodevice");
  SongFile song = shortSong();

  ScriptedWorld headless;
  headless.hasDevice = false;
  PlayerSystem headlessSystem = headless.system();
  PlayerOptions options;
  options.outputPath = (dir / "headless.wav").string();
  ASSERT_EQ(playSong(song, options, headlessSystem), 0);
  // Without a device the player says so on the error stream once and still renders.
  EXPECT_EQ(headless.err, "duvidize: no audio device (scripted without device); the song is only rendered\n");
  // No head-start sleep is taken when nothing is played.
  EXPECT_EQ(std::count(headless.sleeps.begin(), headless.sleeps.end(), headStartMilliseconds), 0);
  // The marks follow the rendering, which is far ahead of any poll here.
  std::string headlessBanner = bannerText(song.title, song.author, songLength, options.outputPath);
  ASSERT_TRUE(headless.out.starts_with(headlessBanner)) << headless.out;
  std::string marks = headless.out.substr(headlessBanner.size());
  // Keep the marks and their line feed, drop the levels line.
  marks.resize(marks.find('\n') + 1);  // the levels line follows
  // Between one and 70 marks, then exactly one line feed at the end; how many depends on how far
  // rendering got between polls.
  EXPECT_TRUE(marks.size() >= 2 && marks.size() <= 71 && marks.find_first_not_of('#') == marks.size() - 1 &&
              marks.back() == '\n')
      << marks;

  ScriptedWorld renderOnly;
  PlayerSystem renderOnlySystem = renderOnly.system();
  options.outputPath = (dir / "render-only.wav").string();
  options.renderOnly = true;
  ASSERT_EQ(playSong(song, options, renderOnlySystem), 0);
  // With --render-only the device is never even opened, and nothing is said about it.
  EXPECT_EQ(renderOnly.openCalls, 0);
  EXPECT_EQ(renderOnly.err, "");
  EXPECT_EQ(std::count(renderOnly.sleeps.begin(), renderOnly.sleeps.end(), headStartMilliseconds), 0);

  std::vector<uint8_t> a = readFile(dir / "headless.wav"), b = readFile(dir / "render-only.wav");
  EXPECT_EQ(a.size(), 44u + 8u * songLength);
  // Both ways of running without sound must write byte-identical files.
  EXPECT_TRUE(a == b) << "the two runs wrote different files";
}

TEST(PlayerFlow, ProcessorWithoutSse41ShowsTheErrorAndStops) {
  test::ScratchDir dir("nosse");
  ScriptedWorld world;
  world.hasSse41 = false;
  PlayerSystem system = world.system();
  std::string output = (dir / "x.wav").string();
  std::string_view args[] = {"-o", output};
  int songFetches = 0;
  // Counts fetches of the built-in song so the test can show it is never read when the processor
  // check fails.
  auto embedded = [&](std::string& error) {
    ++songFetches;
    return embeddedShortSong(error);
  };
  EXPECT_EQ(playerMain(args, embedded, system), 0);
  // The message has no line feed, and the run ends with status 0 after one sleep of 5000 ms.
  EXPECT_EQ(world.out, "Error: No SSE4.1 capable CPU detected. Enjoy the silence.");
  EXPECT_EQ(world.sleeps, std::vector<uint32_t>{5000});
  EXPECT_EQ(world.openCalls, 0);
  EXPECT_EQ(songFetches, 0);
  // The check comes before any output file is made.
  EXPECT_FALSE(std::filesystem::exists(output));
}

// The output is created before anything is rendered or played.
TEST(PlayerFlow, AFileThatCannotBeWrittenIsReportedWithStatusOne) {
  test::ScratchDir dir("nowrite");
  // The parent directory does not exist, so creating the file fails.
  const std::string output = (dir / "missing" / "exemusic.wav").string();
  ScriptedWorld world;
  world.hasDevice = false;
  PlayerSystem system = world.system();
  PlayerOptions options;
  options.outputPath = output;
  EXPECT_EQ(playSong(shortSong(), options, system), 1);
  // The system's error text follows the path on the same single line.
  EXPECT_EQ(world.err, "duvidize: cannot write " + output + ": No such file or directory\n");
  EXPECT_EQ(world.out, "");
  EXPECT_EQ(world.openCalls, 0);
  // The player does not create missing directories.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(PlayerFlow, AFailedWriteLeavesThePreviousFileAlone) {
  // The file size limit makes the write fail half-way (the writer ignores
  // SIGXFSZ while it writes); it applies to the whole process, so the
  // player runs in a child.
  test::ScratchDir dir("halfwrite");
  const auto output = dir / "exemusic.wav";
  const std::vector<uint8_t> previous = bytesOf("a good file from an earlier run");
  { std::ofstream(output, std::ios::binary).write(reinterpret_cast<const char*>(previous.data()), previous.size()); }
  SongFile song = shortSong();

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 4096 bytes is far below the 423404 bytes of a full file, so the write stops part way.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    ScriptedWorld world;
    world.hasDevice = false;
    PlayerSystem system = world.system();
    PlayerOptions options;
    options.outputPath = output.string();
    int status = playSong(song, options, system);
    bool reported = world.err.ends_with("duvidize: cannot write " + output.string() + ": File too large\n");
    // The child exits 0 only if playSong returned 1 and reported the size limit; otherwise 10 plus
    // the returned status, so the parent's message shows what happened.
    _exit(status == 1 && reported ? 0 : 10 + status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(readFile(output), previous);
  // Only the earlier file remains in the directory, so nothing half-written was left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
      << "a temporary file was left behind";
}

// The program itself under a file size limit (ulimit -f, 512-byte blocks
// for this shell): one line, status 1, the earlier file kept.
TEST(PlayerCommandLine, AFileSizeLimitIsReportedAndKeepsTheEarlierFile) {
  test::ScratchDir dir("fsize");
  const std::string song = (dir / "song.dvz").string(), output = (dir / "out.wav").string();
  std::string error;
  ASSERT_TRUE(saveSongFile(song, shortSong(), error)) << error;
  { std::ofstream(output) << "a good file from an earlier run"; }
  // A limit of one 512-byte block; the shell applies it only to the player it starts, and the
  // player's error stream is captured in stderr.txt.
  test::CommandResult r = test::runCommand("ulimit -f 1; " DVZ_BINARY_DIR "/player/duvidize --render-only --song '" +
                                               song + "' -o '" + output + "'",
                                           (dir / "stderr.txt").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "duvidize: cannot write " + output + ": File too large\n");
  EXPECT_EQ(readFile(output), bytesOf("a good file from an earlier run"));
  // No file with ".partial" in its name may be left in the directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

TEST(PlayerCommandLine, BadArgumentsGetOneLineAndStatusTwo) {
  const struct {
    std::vector<std::string_view> args;
    const char* err;
  } cases[] = {
      {{"--bogus"}, "duvidize: unknown option '--bogus' (see --help)\n"},
      {{"song.dvz"}, "duvidize: unexpected argument 'song.dvz' (see --help)\n"},
      {{"-o"}, "duvidize: -o needs a file name\n"},
      {{"--song", ""}, "duvidize: --song needs a file name\n"},
      {{"-o", "a.wav", "-o", "b.wav"}, "duvidize: -o given twice\n"},
      {{"--song", "/nonexistent/x.dvz"}, "duvidize: cannot open /nonexistent/x.dvz: No such file or directory\n"},
      // A directory threw from the stream reader and aborted the player.
      {{"--song", "/"}, "duvidize: cannot read /: Is a directory\n"},
      {{"--render-only", "--dls", "/"}, "duvidize: DLS file: cannot read /: Is a directory\n"},
      {{"--dls"}, "duvidize: --dls needs a file name\n"},
      {{"--dls", "a.dls", "--dls", "b.dls"}, "duvidize: --dls given twice\n"},
      // A DLS file asked for by name must be there; the song is not started without it.
      {{"--render-only", "--dls", "/nonexistent/gm.dls"},
       "duvidize: DLS file: cannot open /nonexistent/gm.dls: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    ScriptedWorld world;
    PlayerSystem system = world.system();
    // Every bad argument returns status 2 with exactly the one line shown and nothing on the
    // standard output.
    EXPECT_EQ(playerMain(c.args, embeddedShortSong, system), 2) << c.err;
    EXPECT_EQ(world.err, c.err);
    EXPECT_EQ(world.out, "");
    // The device is never opened when the arguments are refused.
    EXPECT_EQ(world.openCalls, 0);
  }
}

TEST(PlayerCommandLine, HelpAndVersion) {
  const struct {
    std::string_view arg;
    const char* begins;
  } cases[] = {{"--help", "Usage: duvidize [--render-only] [-o FILE] [--song FILE.dvz] [--dls FILE.dls]\n"},
               {"--version", "duvidize 0."}};
  for (const auto& c : cases) {
    ScriptedWorld world;
    PlayerSystem system = world.system();
    // --render-only first shows that --help and --version still win when they follow another
    // option.
    std::string_view args[] = {"--render-only", c.arg};
    // Both return status 0 before any device is opened.
    EXPECT_EQ(playerMain(args, embeddedShortSong, system), 0);
    EXPECT_TRUE(world.out.starts_with(c.begins)) << world.out;
    EXPECT_EQ(world.openCalls, 0);
  }
}

TEST(PlayerCommandLine, BadSongFilesAreRefusedBeforeAnythingIsWritten) {
  test::ScratchDir dir("badsong");
  SongFile good = shortSong();
  SongFile badPatch = good;
  // The first record after the sixteen channel nodes gets a type number that does not exist.
  uint32_t word = channelNodeWord(badPatch.patch.data(), channelCount);
  // Only the low seven bits of that word change; the rest of the record stays as built.
  badPatch.patch[word] = static_cast<uint16_t>((badPatch.patch[word] & ~0x7fu) | 14);
  SongFile tooLong = good;
  // One frame past maxSongFrames.
  tooLong.song = buildSongStream(120, static_cast<int32_t>(maxSongFrames) + 1, 128, {});
  SongFile badNote = good;
  // Key 200 lies outside 0-127.
  badNote.song = buildSongStream(120, 1000, 128, {{1, 0, SongEvent::noteOn, 200, 90, 0}});
  std::vector<uint8_t> goodBytes = serializeSongFile(good);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* errContains;
  } cases[] = {
      {"not a song file", bytesOf("RIFF and so on"), "not a song file"},
      {"cut short", std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + goodBytes.size() / 2), "byte"},
      {"patch the engine cannot run", serializeSongFile(badPatch), ": patch: "},
      // The same limit as the toolchain's: past it the WAV header's sizes would wrap.
      {"longer than two hours", serializeSongFile(tooLong), ": song stream: song byte 4: the song renders"},
      {"a note past the engine's key table", serializeSongFile(badNote), "note 200 on channel 0 is outside 0-127"},
  };
  for (const auto& c : cases) {
    auto path = dir / "song.dvz";
    // The same path is rewritten for each case, so every case reads only its own bytes.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
    std::string output = (dir / "out.wav").string(), songPath = path.string();
    std::string_view args[] = {"--render-only", "-o", output, "--song", songPath};
    ScriptedWorld world;
    PlayerSystem system = world.system();
    EXPECT_EQ(playerMain(args, embeddedShortSong, system), 2) << c.what;
    // Every refusal is a single line that starts with the program name and the song's path.
    EXPECT_TRUE(world.err.starts_with("duvidize: " + songPath + ": ")) << world.err;
    EXPECT_NE(world.err.find(c.errContains), std::string::npos) << c.what << ": " << world.err;
    EXPECT_EQ(std::count(world.err.begin(), world.err.end(), '\n'), 1) << world.err;
    EXPECT_EQ(world.out, "");
    // Refused songs never create the output file.
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

// The banner shows the song file's own title and author; control characters
// in them come out escaped, since they could retitle or clear the terminal.
TEST(PlayerCommandLine, PlaysASongFileWithItsOwnBanner) {
  const struct {
    std::string title, author, banner;
  } cases[] = {
      {"Other title", "Other author", "Song   : Other title\nAuthor : Other author\n"},
      {"\x1b]0;owned\x07\x1b[2J", "line\nbreak \xc2\x9b" "6n caf\xc3\xa9 \xff",
       "Song   : \\x1b]0;owned\\x07\\x1b[2J\nAuthor : line\\nbreak \\xc2\\x9b6n caf\xc3\xa9 \\xff\n"},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir("songfile");
    SongFile song = testsong::makeArpeggioSong(1.2, c.title, c.author);
    std::string path = (dir / "other.dvz").string(), output = (dir / "other.wav").string();
    std::string error;
    ASSERT_TRUE(saveSongFile(path, song, error)) << error;
    std::string_view args[] = {"--song", path, "-o", output, "--render-only"};
    ScriptedWorld world;
    PlayerSystem system = world.system();
    ASSERT_EQ(playerMain(args, embeddedShortSong, system), 0) << world.err;
    // The banner takes the file's title and author, escaped, in place of the built-in song's.
    EXPECT_TRUE(world.out.starts_with("Duvidize\n\n" + c.banner)) << world.out;
    EXPECT_EQ(readFile(output).size(), 44u + 8u * songLength);
  }
}

TEST(PlayerCommandLine, SaysOnceThatNoDlsFileWasFoundAndWhichSampleCannotBeDecoded) {
  test::ScratchDir dir("dls");
  const std::string noBank = (dir / "not-installed.dls").string();  // whatever this machine has installed
  PatchBuilder builder;
  // The root multiplies the master node by a DlsWave node, so this song needs a DLS file.
  builder.setRoot(type::Mul, {builder.master(), builder.node(type::DlsWave, Scope::global, {}, {3})});
  builder.addSample(5, 11025, 2239, {});  // no GSM block to decode
  BuiltPatch patch = builder.build();
  // 4410 frames at 16-frame ticks with no events.
  SongFile song{"Waves", "Test", patch.indices, patch.words, buildSongStream(120.0f, 4410, 16, {})};
  std::string path = (dir / "waves.dvz").string(), dlsPath = (dir / "gm.dls").string(), error;
  std::string output = (dir / "out.wav").string(), plainOutput = (dir / "plain.wav").string();
  ASSERT_TRUE(saveSongFile(path, song, error)) << error;
  // A file holding only "RIFF"; it is enough for the player not to report a missing DLS file.
  std::ofstream(dlsPath, std::ios::binary) << "RIFF";

  std::string note = "duvidize: " + noDlsFileNote(noBank) + "\n";
  std::string sampleLine =
      "duvidize: sample slot 5 cannot be decoded (its 0 bytes hold no whole 65-byte GSM block); it stays silent\n";
  std::string_view args[] = {"--song", path, "-o", output, "--render-only"};
  ScriptedWorld without;
  PlayerSystem system = without.system();
  // A path that is not there, so the result does not depend on the bank this machine has
  // installed.
  system.installedDls = noBank;
  ASSERT_EQ(playerMain(args, embeddedShortSong, system), 0) << without.err;
  // The missing-file note and the sample line each appear exactly once.
  EXPECT_EQ(without.err, note + sampleLine);

  ScriptedWorld with;
  system = with.system();
  system.installedDls = noBank;
  // Only DUVIDIZE_DLS is answered, with the path of the small file written above; every other
  // variable reads as unset.
  system.environment = [&](const char* name) { return std::string(name) == "DUVIDIZE_DLS" ? dlsPath.c_str() : nullptr; };
  ASSERT_EQ(playerMain(args, embeddedShortSong, system), 0) << with.err;
  // With a DLS file found the note goes away, but the undecodable sample is still reported.
  EXPECT_EQ(with.err, sampleLine);

  ScriptedWorld plain;  // a song without DlsWave nodes needs no file
  system = plain.system();
  system.installedDls = noBank;
  std::string_view plainArgs[] = {"-o", plainOutput, "--render-only"};
  ASSERT_EQ(playerMain(plainArgs, embeddedShortSong, system), 0);
  // A song without DlsWave nodes asks for no DLS file, so nothing is said even though none is
  // installed.
  EXPECT_EQ(plain.err, "");
}

}  // namespace
}  // namespace dvz
