// duvidize-song play against a scripted world: a device that records what
// it was handed and reads it as it plays, a clock that moves only when the
// command sleeps, and scripted keys. The sources and song files are real
// files in a scratch directory, so --watch sees real edits.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/patch_format.h"
#include "engine/render.h"
#include "tests/playback/test_song.h"
#include "tests/scratch_dir.h"
#include "tools/commands/play.h"
#include "tools/lang/song_language.h"

namespace dvz {
namespace {

// The scripted surroundings for the play command. `now` is the clock and moves only through the
// sleep hook. `played` gets one entry per call to a device's play, in order, so a restart under
// --watch shows up as a second entry.
struct PlayWorld {
  double now = 0;
  bool hasDevice = true;
  uint32_t framesPerQuery = 4410;  // the sound moves on 0.1 s per position query
  // stopWhen is polled as the stop key. onSleep runs after each clock advance, and that is where
  // the tests make their edits.
  std::function<bool()> stopWhen = [] { return false; };
  std::function<void()> onSleep = [] {};

  struct Played {
    uint32_t count = 0;    // frames handed to play
    uint32_t reached = 0;  // frames the device had played when it stopped
    std::vector<float> heard;
  };
  std::vector<Played> played;
  std::string err;

  PlaySystem system();
};

// Reads the frames as it plays them: what it holds when it is destroyed is
// what a listener heard.
class RecordingDevice final : public AudioOutput {
 public:
  explicit RecordingDevice(PlayWorld& world) : world_(world) {}
  // Copies only the frames reached by position queries, two floats per frame, from the buffer the
  // command handed over. This needs that buffer to still be alive when the device is destroyed.
  ~RecordingDevice() override {
    if (frames_) world_.played[index_].heard.assign(frames_, frames_ + size_t{world_.played[index_].reached} * 2);
  }
  // Keeps the pointer rather than a copy, so the heard frames are read at destruction. Each call
  // opens a new Played entry, and later position queries update that entry.
  bool play(const float* frames, uint32_t frameCount) override {
    frames_ = frames;
    index_ = world_.played.size();
    world_.played.push_back({frameCount, 0, {}});
    return true;
  }
  // Each query moves the device on by framesPerQuery frames, capped at the count handed over. With
  // 4410 frames per query and 52920 frames, the twelfth query reaches the end.
  uint32_t position() override {
    PlayWorld::Played& p = world_.played[index_];
    p.reached = std::min(p.count, p.reached + world_.framesPerQuery);
    return p.reached;
  }

 private:
  PlayWorld& world_;
  const float* frames_ = nullptr;
  size_t index_ = 0;
};

PlaySystem PlayWorld::system() {
  PlaySystem s;
  // Without a device, the hook fills in the reason and returns null. The command's message quotes
  // that reason.
  s.openAudio = [this](std::string& reason) -> std::unique_ptr<AudioOutput> {
    if (!hasDevice) {
      reason = "scripted without device";
      return nullptr;
    }
    return std::make_unique<RecordingDevice>(*this);
  };
  s.seconds = [this] { return now; };
  // Milliseconds advance the scripted clock exactly, so a 200 ms sleep moves now on by 0.2. The
  // real pause only gives the render thread time to run.
  s.sleep = [this](uint32_t milliseconds) {
    now += milliseconds / 1000.0;
    onSleep();
    // Lets the render thread get on while the command waits for it.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  };
  s.stopPressed = [this] { return stopWhen(); };
  s.writeErr = [this](std::string_view text) { err += text; };
  s.showProgress = false;
  return s;
}

// The reference sound is a whole render that has been waited for, cut to the song's length in
// frames and kept as interleaved stereo.
std::vector<float> fullRender(const SongFile& song) {
  SongRender render(song.song, song.patch, song.indices);
  render.wait();
  EXPECT_EQ(render.error(), "");
  return {render.frames(), render.frames() + size_t{render.songFrames()} * 2};
}

// Drops the first `from` frames, two floats each, so the rest can be compared with what a play
// starting at that frame handed the device.
std::vector<float> tailFrom(const std::vector<float>& frames, uint32_t from) {
  return {frames.begin() + size_t{from} * 2, frames.end()};
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  // A new file renamed over the old one, as editors save.
  std::filesystem::path temp = path.string() + ".new";
  std::ofstream(temp, std::ios::binary) << text;
  std::filesystem::rename(temp, path);
}

std::string songSource(const std::string& notes) {
  return "title \"Watch\"\nauthor \"Tests\"\ntempo 120\ntick 128\ntail 1\n"
         "voice lead {\n"
         "  env = Envelope(attack: 0.01, decay: 0.1, sustain: 0.5, release: 0.1)\n"
         "  osc = Oscillator(shape: 0.5, gain: 0.3) saw track\n"
         "  out = VoiceOut(osc, env, FlagProbe(env))\n"
         "}\n"
         "leadVoices = VoiceManager(lead) voices 8\n"
         "channel 0: leadVoices\n"
         "notes 0 {\n  len 1/2\n  " +
         notes + "\n}\n";
}

// Compiles with an empty second argument. If the source does not build, the test fails and shows
// the first error.
SongFile compiled(const std::string& path) {
  SongFile song;
  std::vector<std::string> errors;
  EXPECT_TRUE(compileSongFile(path, {}, song, errors)) << (errors.empty() ? "" : errors[0]);
  return song;
}

// Each case turns a render speed and an elapsed time into frames rendered. For example, 40x for
// 0.05 s is 40 × 44100 × 0.05 = 88200 frames, two seconds of sound, which counts as ahead; 2x for
// 0.1 s gives 8820 frames, which does not.
TEST(PlayHeadStart, StartsWhenTheRenderWillStayAheadOfTheSound) {
  constexpr uint32_t minute = 60 * sampleRate;
  const struct {
    const char* what;
    double realTimeFactor;  // render speed
    double secondsRendering;
    uint32_t from;
    bool ahead;
  } cases[] = {
      {"40x real time starts after 50 ms", 40, 0.05, 0, true},
      {"2x real time: 0.1 s of sound is not margin enough", 2, 0.1, 0, false},
      {"2x real time: after 1 s the rest renders in time", 2, 1, 0, true},
      {"half real time would fall behind: waits", 0.5, 1, 0, false},
      {"half real time, still behind after 40 s", 0.5, 40, 0, false},
      {"40x, the render has not reached --from yet", 40, 0.5, 30 * sampleRate, false},
      {"40x, the render is past --from by the margin", 40, 0.76, 30 * sampleRate, true},
  };
  for (const auto& c : cases) {
    uint64_t rendered = static_cast<uint64_t>(c.realTimeFactor * sampleRate * c.secondsRendering);
    EXPECT_EQ(safelyAhead(rendered, c.secondsRendering, c.from, minute), c.ahead) << c.what;
  }
  // A finished render is always ahead, however the clock reads.
  EXPECT_TRUE(safelyAhead(minute, 0, minute - 10, minute));
  // Whole 128-frame ticks may pass the song's end.
  EXPECT_TRUE(safelyAhead(minute + 100, 0.001, 0, minute));
}

// "83.5" is 83.5 × 44100 = 3682350 frames. Minutes need two second digits below 60, and a fraction
// may have at most six digits. Formatting truncates to tenths, so 44099 frames show as 0:00.9.
TEST(PlayTime, ParsesSecondsAndMinutesAndFormatsTenths) {
  const struct {
    const char* text;
    uint64_t frames;
  } good[] = {{"83.5", 3682350}, {"1:05", 65 * sampleRate}, {"1:23.5", 3682350}, {"0.25", 11025},
              {"0", 0},          {"10:00", 600 * sampleRate}, {"0:00.000001", 0}};
  for (const auto& c : good) {
    // Starts at 1 so that a parse leaving the output untouched cannot pass the "0" cases.
    uint64_t frames = 1;
    EXPECT_TRUE(parsePlayTime(c.text, frames)) << c.text;
    EXPECT_EQ(frames, c.frames) << c.text;
  }
  for (const char* bad : {"", "1:5", "1:60", "abc", "1.2.3", "-1", ":30", "1:", "1.", "1:2:3", "5s", "0.1234567"}) {
    uint64_t frames = 0;
    EXPECT_FALSE(parsePlayTime(bad, frames)) << bad;
  }
  EXPECT_EQ(formatPlayTime(0), "0:00.0");
  EXPECT_EQ(formatPlayTime(44099), "0:00.9");
  EXPECT_EQ(formatPlayTime(3682350), "1:23.5");
  EXPECT_EQ(formatPlayTime(605 * sampleRate), "10:05.0");
}

// Each test gets its own scratch directory and a fresh world. play builds a new PlaySystem from
// the world on every call, so hooks set before the call take effect.
class Play : public ::testing::Test {
 protected:
  test::ScratchDir dir{"play"};
  PlayWorld world;

  int play(std::vector<std::string> arguments) {
    PlaySystem system = world.system();
    return playCommand(arguments, system);
  }
  std::string saveArpeggio() {
    std::string path = dir.file("arpeggio.dvz"), error;
    EXPECT_TRUE(saveSongFile(path, testsong::makeArpeggioSong(1.2), error)) << error;
    return path;
  }
};

// The arpeggio song lasts 1.2 s, or 52920 frames. For each --from, the device must get exactly the
// frames after that point: 0:01.1 leaves 52920 − 48510 = 4410 frames, identical to the tail of a
// full render.
TEST_F(Play, FromHandsTheDeviceTheTailOfTheFullRender) {
  const std::string path = saveArpeggio();
  const std::vector<float> full = fullRender(testsong::makeArpeggioSong(1.2));
  for (const char* from : {"0", "0.5", "0:01.1"}) {
    // Cleared because each play call appends to the world's record.
    world.played.clear();
    ASSERT_EQ(play({path, "--from", from}), 0) << world.err;
    uint64_t fromFrame = 0;
    ASSERT_TRUE(parsePlayTime(from, fromFrame));
    ASSERT_EQ(world.played.size(), 1u) << from;
    EXPECT_EQ(world.played[0].count, 52920 - fromFrame) << from;
    EXPECT_TRUE(world.played[0].heard == tailFrom(full, static_cast<uint32_t>(fromFrame))) << from;
  }
  EXPECT_EQ(world.err, "");
}

// The progress line is rewritten in place after carriage returns. It first shows rendering ahead
// at 0:00.5, then playing from 0:00.6, one 4410-frame query later. It ends at the song's length
// with a newline.
TEST_F(Play, ProgressLineShowsThePositionAndLength) {
  const std::string path = saveArpeggio();
  PlaySystem system = world.system();
  system.showProgress = true;
  ASSERT_EQ(playCommand({path, "--from", "0.5"}, system), 0);
  EXPECT_TRUE(world.err.starts_with("\r  0:00.5 / 0:01.2  rendering ahead   \r  0:00.6 / 0:01.2  playing")) << world.err;
  EXPECT_TRUE(world.err.ends_with("\r  0:01.2 / 0:01.2  playing   \n")) << world.err;
}

// Usage errors return 2 and song errors return 1, and in no case does anything reach a device. A
// --from equal to the length is refused, just as one past it is.
TEST_F(Play, BadCommandLinesAndSongsAreRefusedWithOneClearLine) {
  const std::string arpeggio = saveArpeggio();
  const std::string broken = dir.file("broken.dvs");
  writeText(broken, songSource("c4 e4 q9"));
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string firstLine;
  } cases[] = {
      {{arpeggio, "--from", "2"}, 2, "duvidize-song play: --from 2 is past the end of the song (0:01.2)"},
      {{arpeggio, "--from", "0:01.2"}, 2, "duvidize-song play: --from 0:01.2 is past the end of the song (0:01.2)"},
      {{arpeggio, "--from", "soon"}, 2, "duvidize-song play: --from soon is not a time (83.5, 1:05 or 1:23.5)"},
      {{}, 2, "duvidize-song play: give exactly one song source or song file"},
      {{dir.file("missing.dvz")}, 1, "cannot open " + dir.file("missing.dvz")},
      {{broken}, 1, broken + ":15:9: "},
  };
  // Only the start of err is checked, because the broken source's message goes on after its
  // position.
  for (const auto& c : cases) {
    world.err.clear();
    EXPECT_EQ(play(c.arguments), c.status) << c.firstLine;
    EXPECT_TRUE(world.err.starts_with(c.firstLine)) << world.err;
    EXPECT_TRUE(world.played.empty());
  }
}

// A plain play and a --watch play both end with status 0 and the single line that quotes the
// openAudio reason.
TEST_F(Play, WithoutADeviceSaysSoAndEndsWithStatusZero) {
  world.hasDevice = false;
  const std::string path = saveArpeggio();
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{path}, {path, "--watch"}}) {
    world.err.clear();
    EXPECT_EQ(play(arguments), 0);
    EXPECT_EQ(world.err, "duvidize-song play: no audio device (scripted without device)\n");
  }
}

TEST_F(Play, StopKeyStopsThePlayback) {
  // Stop is seen once the second position query has reached 2 × 4410 = 8820 frames, so the
  // recorded position stays there, short of the whole song.
  world.stopWhen = [&] { return !world.played.empty() && world.played[0].reached >= 8820; };
  EXPECT_EQ(play({saveArpeggio(), "--watch"}), 0);
  ASSERT_EQ(world.played.size(), 1u);
  EXPECT_EQ(world.played[0].reached, 8820u);
  EXPECT_LT(world.played[0].reached, world.played[0].count);
}

// stop comes before wait, so the render must end early: done, with no error, and with fewer frames
// than the song holds.
TEST(PlayRender, StopEndsALongRenderAfterTheTickUnderWay) {
  // An hour of song: without the stop the render would take minutes.
  const SongFile song =
      testsong::makeSawtoothSong("Long", "Test", 3600 * 44100, {{0, 1000, 60, 100}});
  SongRender render(song.song, song.patch, song.indices);
  render.stop();
  render.wait();
  EXPECT_TRUE(render.done());
  EXPECT_EQ(render.error(), "");
  EXPECT_LT(render.framesRendered(), uint64_t{render.songFrames()});
}

// The edit is written once the first playback passes 0.5 s (22050 frames). The restart must hand
// the device the new song's full render from where the old one stopped.
TEST_F(Play, WatchPlaysTheEditedSongFromTheSamePosition) {
  const std::string source = dir.file("song.dvs");
  writeText(source, songSource("c4 e4 g4 c5"));
  const SongFile before = compiled(source);
  bool edited = false;
  world.onSleep = [&] {
    if (!edited && !world.played.empty() && world.played[0].reached >= 22050) {
      writeText(source, songSource("a4 a4 a4 a4"));
      edited = true;
    }
  };
  world.stopWhen = [&] { return world.played.size() == 2 && world.played[1].reached == world.played[1].count; };
  ASSERT_EQ(play({source, "--watch"}), 0) << world.err;
  ASSERT_EQ(world.played.size(), 2u);

  const SongFile after = compiled(source);
  const std::vector<float> full = fullRender(after);
  const uint32_t frames = static_cast<uint32_t>(full.size() / 2);
  // The second playback runs to the end of the new song, so its count gives the frame it started
  // from.
  const uint32_t restartedAt = frames - world.played[1].count;
  EXPECT_EQ(restartedAt, world.played[0].reached);  // where the old song had got to
  EXPECT_GE(restartedAt, 22050u);
  EXPECT_LE(restartedAt, 22050u + 3 * 4410u);  // seen within three 0.1 s polls: the 0.2 s watch interval
  EXPECT_TRUE(world.played[1].heard == tailFrom(full, restartedAt));
  // Shows that the new song sounds different from the old one over that stretch, so the equality
  // above proves the edit was played.
  EXPECT_FALSE(world.played[1].heard == tailFrom(fullRender(before), restartedAt)) << "the edit changes the sound";
}

// A source that no longer builds leaves the first playback running to its end, with no second
// playback. The compile error and a note that the last good song keeps playing go to err.
TEST_F(Play, WatchKeepsTheLastGoodSongWhenTheEditHasErrors) {
  const std::string source = dir.file("song.dvs");
  writeText(source, songSource("c4 e4 g4 c5"));
  const std::vector<float> full = fullRender(compiled(source));
  bool edited = false;
  world.onSleep = [&] {
    if (!edited && !world.played.empty() && world.played[0].reached >= 22050) {
      writeText(source, songSource("c4 e4 q9 c5"));
      edited = true;
    }
  };
  world.stopWhen = [&] { return world.played.size() == 1 && world.played[0].reached == world.played[0].count; };
  ASSERT_EQ(play({source, "--watch"}), 0);
  ASSERT_EQ(world.played.size(), 1u);
  EXPECT_TRUE(world.played[0].heard == full) << "the old song played on to its end";
  EXPECT_TRUE(world.err.starts_with(source + ":15:9: expected a note")) << world.err;
  EXPECT_NE(world.err.find("duvidize-song play: keeps playing the last song that built\n"), std::string::npos);
}

// A node nothing reads, on line 17 after songSource's lines.
constexpr const char* unheardNode = "lonely = Noise()\n";
// The tests put the source path in front of this text. Position 17:1 is the line right after
// songSource's sixteen lines.
constexpr const char* unheardWarning = ":17:1: warning: 'lonely': this node is not reachable from the song's output; it is never heard\n";

// A warning does not stop the play: the warning is the only output, and the song plays through to
// the end.
TEST_F(Play, ASourcesWarningsArePrintedAndTheSongPlaysAllTheSame) {
  const std::string source = dir.file("song.dvs");
  writeText(source, songSource("c4 e4") + unheardNode);
  ASSERT_EQ(play({source}), 0) << world.err;
  EXPECT_EQ(world.err, source + unheardWarning);
  ASSERT_EQ(world.played.size(), 1u);
  EXPECT_EQ(world.played[0].reached, world.played[0].count);
}

// err must hold nothing before the edit, since the first build of this source gives no warning.
// The rebuild then prints its warning exactly once.
TEST_F(Play, WatchPrintsTheWarningsOfEachRebuild) {
  const std::string source = dir.file("song.dvs");
  writeText(source, songSource("c4 e4 g4 c5"));
  bool edited = false;
  world.onSleep = [&] {
    if (!edited && !world.played.empty() && world.played[0].reached >= 22050) {
      writeText(source, songSource("a4 a4 a4 a4") + unheardNode);
      edited = true;
    }
  };
  world.stopWhen = [&] { return world.played.size() == 2 && world.played[1].reached == world.played[1].count; };
  ASSERT_EQ(play({source, "--watch"}), 0) << world.err;
  EXPECT_EQ(world.played.size(), 2u);
  EXPECT_EQ(world.err, source + unheardWarning) << "nothing before the edit, the warning once after it";
}

// An edit made after the first playback has ended restarts from the --from point, 0.5 s or 22050
// frames, not from where playback ended.
TEST_F(Play, WatchPlaysAnEditAfterTheEndFromTheStartingPoint) {
  const std::string source = dir.file("song.dvs");
  writeText(source, songSource("c4 e4 g4 c5"));
  bool edited = false;
  world.onSleep = [&] {
    if (!edited && world.played.size() == 1 && world.played[0].reached == world.played[0].count) {
      writeText(source, songSource("a4 a4 a4 a4"));
      edited = true;
    }
  };
  world.stopWhen = [&] { return world.played.size() == 2 && world.played[1].reached == world.played[1].count; };
  ASSERT_EQ(play({source, "--watch", "--from", "0.5"}), 0) << world.err;
  ASSERT_EQ(world.played.size(), 2u);
  const std::vector<float> full = fullRender(compiled(source));
  EXPECT_TRUE(world.played[1].heard == tailFrom(full, 22050));
}

}  // namespace
}  // namespace dvz
