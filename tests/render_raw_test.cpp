// render-raw run as a program: bare streams in, the player's WAV file out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>

#include "base/output_file.h"
#include "nodes/arithmetic.h"
#include "nodes/biquad.h"
#include "nodes/compressor.h"
#include "nodes/delays.h"
#include "nodes/equalizer.h"
#include "nodes/first_order.h"
#include "nodes/formant.h"
#include "nodes/formula.h"
#include "nodes/shapers.h"
#include "nodes/svf.h"
#include "nodes/voices.h"
#include "tools/authoring/patch_builder.h"
#include "tests/engine_rig.h"
#include "tests/toolchain_cli.h"

namespace dvz {
namespace {

// Each 16-bit patch word becomes its low byte followed by its high byte, so 0x1234 is written as
// 0x34, 0x12, the byte order render-raw is given here.
std::vector<uint8_t> littleEndian(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) bytes.insert(bytes.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
  return bytes;
}

// Builds on SongTool's path, writeBytes and run helpers, so every file lives in the fixture's
// directory and the tool runs as a separate program.
class RenderRaw : public SongTool {
 protected:
  // Writes the patch and song as bare streams and runs render-raw on them.
  test::CommandResult renderRaw(const BuiltPatch& patch, const std::vector<uint8_t>& song, const std::string& output) {
    writeBytes(path("patch.bin"), littleEndian(patch.words));
    writeBytes(path("song.bin"), song);
    // The three indices travel as one comma-separated argument in the order monoStart,
    // stereoStart, constEnd; the bad-input cases below show the tool refuses anything that is not
    // three numbers.
    std::string indices = std::to_string(patch.indices.monoStart) + "," + std::to_string(patch.indices.stereoStart) +
                          "," + std::to_string(patch.indices.constEnd);
    return run("render-raw --patch " + path("patch.bin") + " --song " + path("song.bin") + " --indices " + indices +
               " -o " + path(output));
  }
  // A missing file reads as an empty vector, so the size assertions that follow fail cleanly
  // instead of reading past the end.
  std::vector<uint8_t> readOutput(const std::string& output) {
    std::ifstream in(path(output), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// Each voice takes VoiceFreq divided by 3, a two-channel constant 0.7 and 0.3 and VoiceGate; the
// global VoiceManager is registered under 3, the same number the chord test's events carry as
// their second field.
PatchBuilder chordPatch() {
  PatchBuilder b;
  PatchRef one = b.constant(1.0f);
  PatchRef third =
      b.node(type::Div, Scope::perVoice, {b.node(type::VoiceFreq, Scope::perVoice, {one}), b.constant(3.0f)});
  PatchRef voice = b.node(type::VoiceOut, Scope::perVoice,
                          {third, b.constant(0.7f, 0.3f), b.node(type::VoiceGate, Scope::perVoice, {one})});
  PatchRef zero = b.constant(0.0f);
  b.addVoiceManager(3, b.node(type::VoiceManager, Scope::global, {voice, zero, zero, zero}, {fieldBits(voiceManager::highKey, 127), 0}));
  return b;
}

TEST_F(RenderRaw, WritesTheEnginesFramesBitExactlyAfterThePlayersHeader) {
  std::vector<SongEvent> events = {{1, 3, SongEvent::noteOn, 60, 90, 0},
                                   {2, 3, SongEvent::noteOn, 67, 90, 0},
                                   {6, 3, SongEvent::noteOff, 60, 0, 0},
                                   {7, 3, SongEvent::noteOff, 67, 0, 0}};
  // The render must still hold exactly 1000 frames although 1000 = 7 × 128 + 104 leaves a partial
  // last block of 128.
  std::vector<uint8_t> song = buildSongStream(100, 1000, 128, events);  // not a whole number of ticks
  PatchBuilder builder = chordPatch();
  auto result = renderRaw(builder.build(), song, "out.wav");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  std::vector<uint8_t> file = readOutput("out.wav");
  // A 44-byte WAV header, then 1000 stereo frames of two 4-byte floats: 44 + 1000 × 8 = 8044
  // bytes.
  ASSERT_EQ(file.size(), 44u + 1000u * 8u);
  std::vector<uint8_t> header = wavHeader(1000);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));

  // EngineRig renders the same patch and song in-process; memcmp compares bit patterns, so a
  // difference of one unit in the last place, or in the sign of a zero, counts as a mismatch.
  test::Rendered expected = test::EngineRig(builder, song).render();
  EXPECT_EQ(std::memcmp(file.data() + 44, expected.frames.data(), 1000 * 8), 0);
  float firstNote;
  // Frame 128, the first of the second block of 128, starts at byte 44 + 128 × 8 = 1068; a
  // positive left sample there shows the bit-exact match is not just two silent renders agreeing.
  std::memcpy(&firstNote, file.data() + 44 + 128 * 8, 4);
  EXPECT_GT(firstNote, 0.0f);
}

// Filter nodes in hand-made streams: the frames are the values their
// definitions give (root = Mul(filter, 1), a song without events).
TEST_F(RenderRaw, FilterNodesGiveTheirDefinedValues) {
  // Each case builds one filter node and checks the left and right value of every one of the 1000
  // frames it yields.
  struct Case {
    const char* what;
    std::function<PatchRef(PatchBuilder&)> filter;
    std::function<void(int frame, float left, float right)> check;
  };
  const Case cases[] = {
      {"DcBlocker halves a constant each sample",
       [](PatchBuilder& b) { return b.node(type::DcBlocker, Scope::global, {b.constant(1.0f), b.constant(0.5f)}); },
       [](int n, float l, float r) {
         // Frame 0 must be exactly 1, frame 3 exactly 2^-3 = 0.125; a single-valued constant feeds
         // both channels, so left and right must agree on every frame.
         if (n < 30) {
           EXPECT_EQ(l, std::ldexp(1.0f, -n)) << n;
         }
         EXPECT_EQ(l, r);
       }},
      {"OnePole at 0.5 rises by halves",
       [](PatchBuilder& b) { return b.node(type::OnePole, Scope::global, {b.constant(1.0f), b.constant(0.5f)}); },
       [](int n, float l, float) {
         if (n < 20) {
           // Frame 0 is 0.5, frame 1 is 0.75, frame 2 is 0.875: each step closes half the
           // remaining gap to 1, which is 1 − 2^-(n+1).
           EXPECT_EQ(l, 1.0f - std::ldexp(1.0f, -(n + 1))) << n;
         }
       }},
      {"OneZero at 1 is the halved difference",
       [](PatchBuilder& b) { return b.node(type::OneZero, Scope::global, {b.constant(0.25f, 1.0f), b.constant(1.0f)}); },
       [](int n, float l, float r) {
         // The input is 0.25 left and 1 right; with nothing before the first sample, frame 0 is
         // (0.25 − 0) / 2 = 0.125 and (1 − 0) / 2 = 0.5, and from then on each difference is 0.
         EXPECT_EQ(l, n == 0 ? 0.125f : 0.0f) << n;
         EXPECT_EQ(r, n == 0 ? 0.5f : 0.0f) << n;
       }},
      {"Biquad low-pass settles at a constant",
       [](PatchBuilder& b) {
         // The lowpass flag with a sections field of 1; only frame 999 is checked, where the
         // output must have settled within 1e-6 of the 0.8 input, since a low-pass lets a constant
         // through.
         return b.node(type::Biquad, Scope::global,
                       {b.constant(0.8f), b.constant(0.6f), b.constant(0.0f), b.constant(0.75f)},
                       {static_cast<uint16_t>(biquad::lowpass | fieldBits(biquad::sections, 1))});
       },
       [](int n, float l, float) {
         if (n == 999) {
           EXPECT_NEAR(l, 0.8f, 1e-6);
         }
       }},
      {"Svf high-pass settles at 0",
       [](PatchBuilder& b) {
         return b.node(type::Svf, Scope::global, {b.constant(0.8f), b.constant(0.6f), b.constant(0.5f)},
                       {static_cast<uint16_t>(svf::addHigh)});
       },
       [](int n, float l, float) {
         // The step onto the constant 0.8 comes through at first, above 0.5, but by frame 999 the
         // high-pass has removed the constant.
         if (n == 0) {
           EXPECT_GT(l, 0.5f);
         }
         if (n == 999) {
           EXPECT_NEAR(l, 0.0f, 1e-6);
         }
       }},
      {"EnvelopeFollower reaches the magnitude",
       [](PatchBuilder& b) {
         return b.node(type::EnvelopeFollower, Scope::global, {b.constant(-0.5f), b.constant(0.0f), b.constant(0.0f)});
       },
       [](int n, float l, float) {
         // The follower tracks the magnitude of −0.5, so by frame 200 the left channel sits within
         // 1e-6 of 0.5.
         if (n == 200) {
           EXPECT_NEAR(l, 0.5f, 1e-6);
         }
       }},
  };
  // One song stream with no events serves every case, so only the patch changes between renders.
  std::vector<uint8_t> song = buildSongStream(100, 1000, 128, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchBuilder b;
    // Multiplying the filter by the constant 1 at the root makes each rendered frame the filter's
    // own output.
    b.setRoot(type::Mul, {c.filter(b), b.constant(1.0f)});
    auto result = renderRaw(b.build(), song, "out.wav");
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<uint8_t> file = readOutput("out.wav");
    ASSERT_EQ(file.size(), 44u + 1000u * 8u);
    for (int n = 0; n < 1000; ++n) {
      float frame[2];
      // Frame n begins at byte 44 + 8n, left float first and right float second.
      std::memcpy(frame, file.data() + 44 + 8 * n, 8);
      c.check(n, frame[0], frame[1]);
    }
  }
}

// A formula makes one unit impulse (out = 1 - v2; v2 = 1), on the left
// only, into a ping-pong echo of 100 samples with feedback 0.5: the stream rendered by the tool
// holds the echoes where the delay line puts them, alternating sides.
TEST_F(RenderRaw, PingPongEchoOfAFormulaImpulse) {
  PatchBuilder b;
  PatchRef zero = b.constant(0.0f);
  PatchRef impulse = b.node(type::Formula, Scope::global, {zero, zero},
                            {0x0000, 0x3F80, 0x0B42, 0x0060, 0x8000, 0x623F, 0x0080});
  // Multiplying the impulse by the two-channel constant (1, 0) keeps it on the left only; the
  // parameter word selects the samples mode of the delay and turns ping-pong on.
  PatchRef echo = b.node(type::FeedbackDelay, Scope::global,
                         {b.node(type::Mul, Scope::global, {impulse, b.constant(1.0f, 0.0f)}), b.constant(100.0f), b.constant(0.5f), zero, b.constant(1.0f)},
                         {static_cast<uint16_t>(fieldBits(delay::mode, delay::samplesMode) |
                                                fieldBits(feedbackDelay::pingpong, 1))});
  b.setRoot(type::Mul, {echo, b.constant(1.0f)});
  // 400 frames are enough to hold the impulse's first pass and three echoes.
  auto result = renderRaw(b.build(), buildSongStream(120, 400, 16, {}), "echo.wav");
  ASSERT_EQ(result.status, 0) << result.err;

  std::vector<uint8_t> file = readOutput("echo.wav");
  ASSERT_EQ(file.size(), 44u + 400u * 8u);
  for (size_t frame = 0; frame < 400; ++frame) {
    float left, right;
    std::memcpy(&left, file.data() + 44 + frame * 8, 4);
    std::memcpy(&right, file.data() + 44 + frame * 8 + 4, 4);
    // Echoes land 99 frames apart, each half the one before and on the other side: right 1 at 99,
    // left 0.5 at 198, right 0.25 at 297, left 0.125 at 396; every other frame must be exactly 0
    // on both sides.
    float wantLeft = frame == 198 ? 0.5f : frame == 396 ? 0.125f : 0.0f;
    float wantRight = frame == 99 ? 1.0f : frame == 297 ? 0.25f : 0.0f;
    // ASSERT stops at the first wrong frame, so one misplaced echo gives one message instead of
    // hundreds.
    ASSERT_EQ(left, wantLeft) << frame;
    ASSERT_EQ(right, wantRight) << frame;
  }
}

TEST_F(RenderRaw, BadInputIsOneLineAndNoFile) {
  BuiltPatch patch = chordPatch().build();
  writeBytes(path("patch.bin"), littleEndian(patch.words));
  // Three bytes cannot be split into 16-bit words, which is what the odd-byte case expects the
  // tool to report.
  writeBytes(path("odd.bin"), {1, 2, 3});
  std::vector<uint8_t> song = buildSongStream(100, 1000, 128, {});
  writeBytes(path("song.bin"), song);
  // Keeps only the first 9 bytes of a valid song stream, too short for the reader, which reports
  // it at song byte 0.
  writeBytes(path("short.bin"), std::vector<uint8_t>(song.begin(), song.begin() + 9));
  std::string ok = std::to_string(patch.indices.monoStart) + "," + std::to_string(patch.indices.stereoStart) + "," +
                   std::to_string(patch.indices.constEnd);
  // The tool's exit codes: 1 for a bad file, 2 for a usage error.
  struct Case {
    std::string arguments;
    int status;
    // A substring of stderr, not the whole line, since most messages also hold the path of the
    // file concerned; the indices 70,80,90 parse as three numbers, so that case passes the usage
    // check and fails against a patch word with status 1 instead.
    std::string expected;
  } cases[] = {
      {"--patch " + path("missing.bin") + " --song " + path("song.bin") + " --indices " + ok + " -o " + path("o.wav"),
       1, "missing.bin: No such file"},
      {"--patch " + path("patch.bin") + " --song " + path("song.bin") + " --indices 1,2 -o " + path("o.wav"), 2,
       "--indices '1,2' is not three numbers"},
      {"--patch " + path("odd.bin") + " --song " + path("song.bin") + " --indices " + ok + " -o " + path("o.wav"), 1,
       "odd number of bytes"},
      {"--patch " + path("patch.bin") + " --song " + path("short.bin") + " --indices " + ok + " -o " + path("o.wav"),
       1, "short.bin: song byte 0: the stream has 9 bytes"},
      {"--patch " + path("patch.bin") + " --song " + path("song.bin") + " --indices 70,80,90 -o " + path("o.wav"), 1,
       "patch.bin: patch word"},
      {"--patch " + path("patch.bin") + " --bogus", 2, "unknown argument '--bogus'"},
      {"--patch " + path("patch.bin"), 2, "give --patch, --song, --indices and -o"},
  };
  // Each case must give its status, the expected text, exactly one newline in stderr, and no
  // output file; since no case ever succeeds, o.wav existing after any run means a failing run
  // still wrote output.
  for (const Case& c : cases) {
    auto result = run("render-raw " + c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments;
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(fs::exists(path("o.wav")));
  }
}

// A patch the checks accept may still need more memory than the machine
// gives: 256 voices, each with its own delay line, under an address-space
// limit. The render stops with one line and a failure status, and leaves no
// file. (The sanitizers reserve more address space than the limit allows.)
TEST_F(RenderRaw, RunningOutOfMemoryWhileRenderingIsOneLineAndNoFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address-space limits and sanitizers do not mix";
#endif
  PatchBuilder b;
  PatchRef one = b.constant(1.0f);
  // Every voice holds its own Delay fed by its frequency, so each voice that sounds needs its own
  // delay memory.
  PatchRef echo = b.node(type::Delay, Scope::perVoice, {b.node(type::VoiceFreq, Scope::perVoice, {one}), one}, {0});
  PatchRef voice = b.node(type::VoiceOut, Scope::perVoice, {echo, one, one});
  PatchRef zero = b.constant(0.0f);  // no transpose, no glide: every note its own voice
  std::vector<SongEvent> events;
  // Four voice managers with 64 notes each make 64 × 4 = 256 noteOn events; the note number also
  // serves as the event's first field.
  for (uint8_t channel = 0; channel < 4; ++channel) {
    b.addVoiceManager(channel, b.node(type::VoiceManager, Scope::global, {voice, zero, zero, zero}, {127 << 8, 0}));
    for (uint8_t note = 0; note < 64; ++note) events.push_back({note, channel, SongEvent::noteOn, note, 100, 0});
  }
  std::vector<uint8_t> song = buildSongStream(120, 2048, 16, events);
  const BuiltPatch patch = b.build();
  writeBytes(path("patch.bin"), littleEndian(patch.words));
  writeBytes(path("song.bin"), song);
  std::string indices = std::to_string(patch.indices.monoStart) + "," + std::to_string(patch.indices.stereoStart) +
                        "," + std::to_string(patch.indices.constEnd);
  // runCommand hands the line to the shell started by popen, so ulimit -v limits only that shell
  // and the tool it starts, not the test process; bash counts the 400000 in kilobytes, about 400
  // MB of address space.
  auto result = test::runCommand("ulimit -v 400000; " + tool + " render-raw --patch " + path("patch.bin") +
                                     " --song " + path("song.bin") + " --indices " + indices + " -o " + path("o.wav"),
                                 path("stderr.txt"));
  EXPECT_EQ(result.status, 1) << result.err;
  // Only the fixed prefix is matched; the text after "after " is left unchecked.
  EXPECT_NE(result.err.find("duvidize-song render-raw: out of memory while rendering, after "), std::string::npos)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_FALSE(fs::exists(path("o.wav")));
}

// Filters, dynamics and stereo nodes on constant inputs, each patch's root
// Mul(node, 1): the frames carry the values their definitions give.
TEST_F(RenderRaw, DynamicsAndStereoNodesGiveTheirDefinedValues) {
  struct Case {
    const char* what;
    std::function<PatchRef(PatchBuilder&)> build;
    size_t frame;
    double left, right, tolerance;
  };
  // Shorthand for a global node of type t with the given inputs and parameter words.
  auto g = [](PatchBuilder& b, uint32_t t, std::vector<PatchRef> in, std::vector<uint16_t> p = {}) {
    return b.node(t, Scope::global, std::move(in), std::move(p));
  };
  // √0.5 ≈ 0.7071, the factor the first case's expected right channel carries from the Pan step.
  const double rootHalf = std::sqrt(0.5);
  const Case cases[] = {
      {"Distortion, Pan, StereoWidth swap, Clip",
       [&](PatchBuilder& b) {
         // The expected pair traces as: Distortion gives (0.75, 2); Pan at 0.5 scales both by √0.5
         // to about (0.530, 1.414); StereoWidth at 1 swaps them to (1.414, 0.530); Clip at 1
         // limits the left to 1.0, leaving (1.0, 0.75 · √0.5).
         PatchRef shaped = g(b, type::Distortion, {b.constant(0.5f, 2.0f), b.constant(0.5f)});  // 0.75, 2
         PatchRef panned = g(b, type::Pan, {shaped, b.constant(0.5f)});
         PatchRef swapped = g(b, type::StereoWidth, {panned, b.constant(1.0f)});
         return g(b, type::Clip, {swapped, b.constant(1.0f)});
       },
       0, 1.0, 0.75 * rootHalf, 1e-7},
      {"Shaper saturate beyond 1", [&](PatchBuilder& b) {
         return g(b, type::Shaper, {b.constant(2.0f, -0.5f), b.constant(0.25f)}, {shaper::saturate});
       }, 5, 1.2, -0.75, 1e-7},
      {"Compressor 2:1 at amplitude 4",
       [&](PatchBuilder& b) {
         PatchRef four = b.constant(4.0f);
         PatchRef zero = b.constant(0.0f);
         // Both inputs carry the same constant 4; the case expects 2 on both sides by frame 100,
         // within 1e-4.
         return g(b, type::Compressor, {four, four, b.constant(0.75f), b.constant(-1.0f / 6), zero, zero});
       },
       100, 2.0, 2.0, 1e-4},
      {"Formant bassA settles", [&](PatchBuilder& b) {
         // The expected left is half the expected right with the sign changed, just as the input
         // is 0.5 and −1, so both channels carry the same settled gain of about 2.2518 at frame
         // 40000.
         return g(b, type::Formant, {b.constant(0.5f, -1.0f), b.constant(1.0f)}, {20});
       }, 40000, 0.5 * 2.2518, -2.2518, 2e-4},
      {"Equalizer removes DC",
       [&](PatchBuilder& b) {
         std::vector<PatchRef> in{b.constant(1.0f)};
         // The signal input is 1 and each of the ten band inputs is 0.75; the expected 0 at frame
         // 40000 shows the constant is removed entirely.
         for (int band = 0; band < 10; ++band) in.push_back(b.constant(0.75f));
         return g(b, type::Equalizer, in);
       },
       40000, 0.0, 0.0, 1e-7},
  };
  for (const Case& c : cases) {
    PatchBuilder builder;
    builder.setRoot(type::Mul, {c.build(builder), builder.constant(1.0f)});
    // Removing the previous case's file first means a failed render cannot leave stale frames to
    // be read and checked.
    fs::remove(path("out.wav"));
    // 44096 frames leave room past frame 40000, the latest frame any case checks.
    auto result = renderRaw(builder.build(), buildSongStream(120, 44096, 128, {}), "out.wav");
    ASSERT_EQ(result.status, 0) << c.what << ": " << result.err;
    std::vector<uint8_t> file = readOutput("out.wav");
    ASSERT_EQ(file.size(), 44u + 44096u * 8u) << c.what;
    float frame[2];
    std::memcpy(frame, file.data() + 44 + c.frame * 8, 8);
    EXPECT_NEAR(frame[0], c.left, c.tolerance) << c.what;
    EXPECT_NEAR(frame[1], c.right, c.tolerance) << c.what;
  }
}

}  // namespace
}  // namespace dvz
