// Delay lines and the reverb, measured the way an audio engineer would:
// where an impulse arrives, how echoes decay and change side, what a
// constant input leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <limits>
#include <vector>

#include "nodes/arithmetic.h"
#include "nodes/delays.h"
#include "nodes/formula.h"
#include "nodes/voices.h"
#include "tests/engine_rig.h"
#include "tests/node_rig.h"

namespace dvz::test {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int impulseAt = 20;

using Frame = std::array<double, 2>;  // one output, left and right  // after the first control tick, so the read position is set

uint32_t modeBits(uint32_t mode) { return fieldBits(delay::mode, mode); }

// Ticks `frames` samples with a unit impulse at `impulseAt` (in the halves
// `impulse` selects) and returns every output.
std::vector<Frame> impulseResponse(NodeRig& rig, size_t frames, Frame impulse = {1, 1}) {
  std::vector<Frame> out;
  for (size_t n = 0; n < frames; ++n) {
    rig.set(0, n == impulseAt ? StereoPair{impulse[0], impulse[1]} : StereoPair{0, 0});
    const StereoPair v = rig.step();
    out.push_back({v[0], v[1]});
  }
  return out;
}

// The impulse's arrival, as the centre of mass of the response in one half
// (for a linear interpolation this is the fractional delay exactly).
double arrival(const std::vector<Frame>& out, int half) {
  double sum = 0, moment = 0;
  for (size_t n = 0; n < out.size(); ++n) {
    sum += out[n][half];
    moment += static_cast<double>(n) * out[n][half];
  }
  return moment / sum - impulseAt;
}

// FeedbackDelay heard wet only; the plain delays have no mix input.
void setMix(NodeRig& rig, double mix) {
  if (rig.inputs.size() > feedbackDelay::mix) rig.set(feedbackDelay::mix, mix);
}

TEST(Delays, FreshNodeIsSilentAndHasItsReadPositionFromTheFirstControlTick) {
  for (const char* name : {"Delay", "DelayAllpass", "FeedbackDelay"}) {
    NodeRig rig(name, modeBits(delay::samplesMode));
    rig.set(delay::time, 10.0);
    setMix(rig, 1.0);
    rig.set(0, 1.0);
    StereoPair first = rig.step();
    EXPECT_EQ(first[0], 0.0) << name;
    EXPECT_EQ(first[1], 0.0) << name;
    const DelayState& s = rig.state<DelayState>();
    EXPECT_EQ(s.writePosition[0], 1.0) << name;
    // Linear: L + 1 + 0 - 10, one frame on; allpass: L + 2 - 10 + 1, wrapped.
    EXPECT_EQ(s.readPosition[0], std::string(name) == "Delay" ? 176392.0 : 176393.0) << name;
  }
}

// A whole delay of D samples moves an impulse by D - 1, unscaled.
TEST(Delays, WholeDelaysMoveAnImpulseByDMinusOneSamples) {
  struct Case {
    const char* type;
    uint32_t mode;
    double time;
    size_t expected;
  };
  const Case cases[] = {
      {"Delay", delay::samplesMode, 100, 99},        {"DelayAllpass", delay::samplesMode, 100, 99},
      {"FeedbackDelay", delay::samplesMode, 100, 99}, {"Delay", 15, 37, 36},
      {"Delay", delay::samplesMode, 4, 3},           {"DelayAllpass", delay::samplesMode, 0, 3},
      {"Delay", delay::samplesMode, -7, 3},          {"Delay", delay::samplesMode, nan, 3},
      {"Delay", delay::shortMode, 0.5, 819},         {"DelayAllpass", delay::longMode, 0.5, 44099},
      {"Delay", delay::longMode, 3, 176398},         {"DelayAllpass", delay::longMode, 3, 176398},
      {"Delay", delay::mediumMode, -1, 3},
  };
  for (const Case& c : cases) {
    NodeRig rig(c.type, modeBits(c.mode));
    rig.set(delay::time, c.time);
    setMix(rig, 1.0);
    std::vector<Frame> out = impulseResponse(rig, impulseAt + c.expected + 10);
    for (size_t n = 0; n < out.size(); ++n) {
      const double want = n == impulseAt + c.expected ? 1.0 : 0.0;
      ASSERT_EQ(out[n][0], want) << c.type << " mode " << c.mode << " time " << c.time << " sample " << n;
      ASSERT_EQ(out[n][1], want) << c.type << " mode " << c.mode << " time " << c.time << " sample " << n;
    }
  }
}

TEST(Delays, FractionalDelaysInterpolate) {
  NodeRig linear("Delay", modeBits(delay::samplesMode));
  linear.set(delay::time, 100.5);
  std::vector<Frame> out = impulseResponse(linear, 200);
  EXPECT_EQ(out[impulseAt + 99][0], 0.5);
  EXPECT_EQ(out[impulseAt + 100][0], 0.5);
  EXPECT_EQ(arrival(out, 0), 99.5);

  NodeRig quarter("Delay", modeBits(delay::samplesMode));
  quarter.set(delay::time, 50.25);
  out = impulseResponse(quarter, 200);
  EXPECT_EQ(out[impulseAt + 49][0], 0.75);
  EXPECT_EQ(out[impulseAt + 50][0], 0.25);

  // The allpass interpolator keeps a constant's level and places the
  // impulse's energy around the fractional delay.
  NodeRig allpass("DelayAllpass", modeBits(delay::samplesMode));
  allpass.set(delay::time, 100.5);
  out = impulseResponse(allpass, 400);
  EXPECT_NEAR(arrival(out, 0), 99.5, 0.01);
  allpass.set(0, 1.0);
  StereoPair settled{};
  for (int n = 0; n < 2000; ++n) settled = allpass.step();
  EXPECT_NEAR(settled[0], 1.0, 1e-12);
}

TEST(Delays, HalvesHaveTheirOwnDelayOverOneWritePosition) {
  NodeRig rig("Delay", modeBits(delay::samplesMode));
  rig.set(delay::time, StereoPair{10, 20});
  std::vector<Frame> out = impulseResponse(rig, 60);
  EXPECT_EQ(out[impulseAt + 9][0], 1.0);
  EXPECT_EQ(out[impulseAt + 19][1], 1.0);
  EXPECT_EQ(arrival(out, 0), 9.0);
  EXPECT_EQ(arrival(out, 1), 19.0);
}

// Modes 4 and 5 read the current voice's frequency on each control tick.
TEST(Delays, NotePeriodModesFollowTheVoicesPitch) {
  struct Case {
    uint32_t mode;
    double time;
    double hz;
    double expected;  // delay - 1, in samples
  };
  const Case cases[] = {
      {delay::pitchMode, 0.5, 100, 440},          // one period
      {delay::pitchMode, 0.5, 200, 219.5},        // the pitch an octave up halves it
      {delay::pitchMode, 0.5 + 12.0 / 128, 100, 881},  // an octave above 0.5 doubles it
      {delay::periodsMode, 2, 100, 881},          // two periods
      {delay::periodsMode, 0.5, 441, 49},
  };
  for (const Case& c : cases) {
    NodeRig rig("Delay", modeBits(c.mode));
    rig.voice.freq = splat(c.hz / 44100);
    rig.set(delay::time, c.time);
    std::vector<Frame> out = impulseResponse(rig, 1000);
    EXPECT_NEAR(arrival(out, 0), c.expected, 0.02) << "mode " << c.mode << " at " << c.hz << " Hz";
  }
  // Outside any voice the frequency is 0: the longest delay, not a NaN.
  NodeRig idle("Delay", modeBits(delay::periodsMode));
  idle.engine.currentVoice = &idle.engine.idleVoice;
  idle.set(delay::time, 0.0);
  idle.step();
  EXPECT_EQ(idle.state<DelayState>().readPosition[0], 3.0);  // L + 1 + 0 - 176399, one frame on
  EXPECT_EQ(idle.state<DelayState>().fraction[0], 0.0);
}

TEST(Delays, TempoModeUsesTheSongTempo) {
  NodeRig rig("Delay", modeBits(delay::tempoMode));
  rig.engine.songTempo = splat(110.0);
  rig.set(delay::time, 0.5);  // 4/3 beat
  std::vector<Frame> out = impulseResponse(rig, 33000);
  EXPECT_NEAR(arrival(out, 0), beatTable[16] * 60.0 * 44100 / 110 - 1, 1e-6);

  // A time of 0 or below is the shortest length, 1/32 beat.
  NodeRig shortest("Delay", modeBits(delay::tempoMode));
  shortest.engine.songTempo = splat(110.0);
  shortest.set(delay::time, -1.0);
  out = impulseResponse(shortest, 1000);
  EXPECT_NEAR(arrival(out, 0), 1.0 / 32 * 60 * 44100 / 110 - 1, 1e-6);
}

TEST(Delays, FeedbackDecaysByItsFactorPerRepeat) {
  struct Case {
    double feedback;
    double factor;
  };
  const Case cases[] = {{0.5, 0.5}, {0.25, 0.25}, {1.0, 0.997650146484375}, {3.0, 0.997650146484375}, {-1, 0}, {nan, 0.997650146484375}};
  for (const Case& c : cases) {
    NodeRig rig("FeedbackDelay", modeBits(delay::samplesMode));
    rig.set(feedbackDelay::time, 100.0);
    rig.set(feedbackDelay::feedback, c.feedback);
    rig.set(feedbackDelay::damping, 0.0);
    rig.set(feedbackDelay::mix, 1.0);
    std::vector<Frame> out = impulseResponse(rig, impulseAt + 5 * 99 + 1);
    double expected = 1;
    for (int repeat = 1; repeat <= 5; ++repeat) {
      EXPECT_EQ(out[impulseAt + repeat * 99][0], expected) << c.feedback << " repeat " << repeat;
      expected *= c.factor;
    }
    EXPECT_EQ(out[impulseAt + 150][0], 0.0);
  }
}

TEST(Delays, FeedbackDampingAndMix) {
  // Damping 1 freezes the written value at its start, 0: nothing is heard.
  NodeRig frozen("FeedbackDelay", modeBits(delay::samplesMode));
  frozen.set(feedbackDelay::time, 10.0);
  frozen.set(feedbackDelay::feedback, 0.5);
  frozen.set(feedbackDelay::damping, 1.0);
  frozen.set(feedbackDelay::mix, 1.0);
  for (const Frame& v : impulseResponse(frozen, 100)) ASSERT_EQ(v[0], 0.0);

  // Damping d low-passes the feedback path: the first echo is 1 - d.
  NodeRig damped("FeedbackDelay", modeBits(delay::samplesMode));
  damped.set(feedbackDelay::time, 10.0);
  damped.set(feedbackDelay::damping, 0.25);
  damped.set(feedbackDelay::mix, 1.0);
  EXPECT_EQ(impulseResponse(damped, 40)[impulseAt + 9][0], 0.75);

  // Mix 0 is the dry input exactly, whatever the line holds.
  NodeRig dry("FeedbackDelay", modeBits(delay::samplesMode));
  dry.set(feedbackDelay::time, 10.0);
  dry.set(feedbackDelay::feedback, 0.9);
  dry.set(feedbackDelay::mix, 0.0);
  RandomState random;
  for (int n = 0; n < 200; ++n) {
    const StereoPair in = nextRandom(random);
    dry.set(feedbackDelay::signal, in);
    const StereoPair out = dry.step();
    ASSERT_EQ(out[0], in[0]);
    ASSERT_EQ(out[1], in[1]);
  }
}

// The 0 .. high clamps take the minimum first with x second, then the
// maximum with 0 first: -0.0 passes as -0.0. A mix of -0.0 then keeps the
// sign of a -0.0 input: -0 + (+0 - -0) * -0 is -0, where a mix of +0.0
// would give +0.
TEST(Delays, ClampedControlsKeepMinusZero) {
  NodeRig echo("FeedbackDelay", modeBits(delay::samplesMode));
  echo.set(feedbackDelay::time, 10.0);
  for (int k : {feedbackDelay::signal, feedbackDelay::feedback, feedbackDelay::damping, feedbackDelay::mix})
    echo.set(k, -0.0);
  const StereoPair out = echo.step();
  EXPECT_TRUE(std::signbit(out[0]) && std::signbit(out[1])) << out[0];
  const DelayState& s = echo.state<DelayState>();
  for (StereoPair clamped : {s.feedback, s.damping, s.mix}) EXPECT_TRUE(std::signbit(clamped[0]));
}

TEST(Delays, PingPongAlternatesSides) {
  NodeRig rig("FeedbackDelay", modeBits(delay::samplesMode) | fieldBits(feedbackDelay::pingpong, 1));
  rig.set(feedbackDelay::time, 100.0);
  rig.set(feedbackDelay::feedback, 0.5);
  rig.set(feedbackDelay::mix, 1.0);
  std::vector<Frame> out = impulseResponse(rig, impulseAt + 4 * 99 + 1, {1, 0});
  EXPECT_EQ(out[impulseAt + 99][0], 0.0);
  EXPECT_EQ(out[impulseAt + 99][1], 1.0);
  EXPECT_EQ(out[impulseAt + 2 * 99][0], 0.5);
  EXPECT_EQ(out[impulseAt + 2 * 99][1], 0.0);
  EXPECT_EQ(out[impulseAt + 3 * 99][0], 0.0);
  EXPECT_EQ(out[impulseAt + 3 * 99][1], 0.25);
  // The dry path is never swapped.
  rig.set(feedbackDelay::mix, 0.0);
  for (int n = 0; n < 15; ++n) rig.step();
  rig.set(0, StereoPair{1, 0});
  const StereoPair dry = rig.step();
  EXPECT_EQ(dry[0], 1.0);
  EXPECT_EQ(dry[1], 0.0);
}

// A kept line comes back zero: only its written part is cleared, which must
// be all of it once the write position has wrapped.
TEST(Delays, ReusedLinesAreZeroAgain) {
  for (size_t frames : {size_t{1000}, delay::lineFrames + 500}) {
    NodeRig rig("FeedbackDelay", modeBits(delay::samplesMode));
    rig.set(feedbackDelay::signal, 1.0);
    rig.set(feedbackDelay::time, 10.0);
    for (size_t n = 0; n < frames; ++n) rig.step();
    StereoPair* line = rig.node->buffer;
    releaseDelayLine(rig.engine, *rig.node);
    Node next{};
    initDelayLine(rig.engine, next);
    ASSERT_EQ(next.buffer, line) << "the kept line is handed out again";
    size_t nonZero = 0;
    for (size_t i = 0; i < delay::lineFrames; ++i) nonZero += !allBitsZero(line[i]);
    EXPECT_EQ(nonZero, 0u) << frames << " frames written";
  }
}

// One unit impulse on the first sample: out = 1 - v2; v2 = 1.
const std::vector<uint16_t> impulseProgram = {0x0000, 0x3F80, 0x0B42, 0x0060, 0x8000, 0x623F, 0x0080};

// A loop closed through the graph re-enters one sample late (the node
// ticked again within its sample hands back its previous output), so a
// delay of D in the loop repeats every D samples.
TEST(Delays, LoopThroughTheGraphRepeatsEveryDSamples) {
  PatchBuilder b;
  PatchRef zero = b.constant(0.0f);
  PatchRef impulse = b.node(type::Formula, Scope::global, {zero, zero}, impulseProgram);
  PatchRef body = b.node(type::Delay, Scope::global, {}, {delay::samplesMode});
  PatchRef loop = b.node(type::Add, Scope::global, {impulse, b.node(type::Mul, Scope::global, {body, b.constant(0.5f)})});
  b.setInputs(body, {loop, b.constant(100.0f)});
  b.setRoot(type::Mul, {body, b.constant(1.0f)});
  Rendered out = EngineRig(b, silentSong(400)).render();
  for (size_t n = 0; n < 400; ++n) {
    const float want = n == 99 ? 1.0f : n == 199 ? 0.5f : n == 299 ? 0.25f : n == 399 ? 0.125f : 0.0f;
    ASSERT_EQ(out.left(n), want) << n;
  }
}

// Voices holding a delay line, started and freed over and over: each new
// voice gets a kept line, all zero, and no block is lost or added.
TEST(Delays, VoiceGraphsReuseTheirLines) {
  PatchBuilder b;
  PatchRef one = b.constant(1.0f);
  PatchRef line = b.node(type::FeedbackDelay, Scope::perVoice,
                         {b.node(type::VoiceVelocity, Scope::perVoice, {one}), b.constant(10.0f), b.constant(0.5f),
                          b.constant(0.0f), one},
                         {delay::samplesMode});
  PatchRef voice = b.node(type::VoiceOut, Scope::perVoice, {line, one, b.node(type::VoiceGate, Scope::perVoice, {one})});
  PatchRef zero = b.constant(0.0f);
  PatchRef manager = b.node(type::VoiceManager, Scope::global, {voice, zero, zero, zero},
                            {fieldBits(voiceManager::highKey, 127), 0});
  b.addVoiceManager(0, manager);
  EngineRig rig(b, silentSong(16));
  Engine& engine = rig.engine;
  const uint32_t voiceRoot = rig.patch.words[rig.patch.wordIndex(manager) + 1];
  VoiceSlot slot{};
  slot.velocity = splat(0.5);
  engine.currentVoice = &slot;
  RenderFpMode mode;
  size_t blocksAfterFirstVoice = 0;
  StereoPair* firstLine = nullptr;
  for (int voiceNumber = 0; voiceNumber < 4; ++voiceNumber) {
    ++engine.voiceSerial;
    Node* root = instantiate(engine, voiceRoot, perVoiceMode);
    StereoPair* buffer = root->input(0)->buffer;
    if (voiceNumber == 0) firstLine = buffer;
    ASSERT_EQ(buffer, firstLine) << voiceNumber;
    for (size_t i = 0; i < delay::lineFrames; ++i) ASSERT_TRUE(allBitsZero(buffer[i])) << voiceNumber << " frame " << i;
    for (int n = 0; n < 300 + voiceNumber * 1000; ++n) {
      root->tick(engine, *root);
      ++engine.sampleCounter;
    }
    EXPECT_NE(root->out[0], 0.0);
    freeVoiceGraph(engine, root);
    if (voiceNumber == 0) blocksAfterFirstVoice = liveBlockCount(engine);
    EXPECT_EQ(liveBlockCount(engine), blocksAfterFirstVoice);
  }
}

// ---------------------------------------------------------------- Reverb

struct ReverbRig : NodeRig {
  ReverbRig(double gain, double room, double damping, double mix, double width) : NodeRig("Reverb") {
    set(reverb::gain, gain);
    set(reverb::room, room);
    set(reverb::damping, damping);
    set(reverb::mix, mix);
    set(reverb::width, width);
  }
};

TEST(Reverb, MixZeroIsExactlyDry) {
  ReverbRig rig(1, 0.9, 0.2, 0, 1);
  RandomState random;
  for (int n = 0; n < 5000; ++n) {
    const StereoPair in = nextRandom(random);
    rig.set(reverb::signal, in);
    const StereoPair out = rig.step();
    ASSERT_EQ(out[0], in[0]);
    ASSERT_EQ(out[1], in[1]);
  }
}

// The shortest combs (line 7) return first: 1116 frames on the right, 1139
// on the left, reaching the output on that sample through the allpasses.
// As for the echo: a mix of -0.0 keeps a -0.0 input's sign.
TEST(Reverb, MinusZeroMixKeepsTheSignOfTheDryInput) {
  ReverbRig rig(0.5, 0.5, -0.0, -0.0, -0.0);
  rig.set(reverb::signal, -0.0);
  for (int n = 0; n < 20; ++n) {
    const StereoPair out = rig.step();
    ASSERT_TRUE(std::signbit(out[0]) && std::signbit(out[1])) << n;
  }
}

TEST(Reverb, FirstCombReturnsAtEachSidesLength) {
  ReverbRig rig(1, 0.5, 0.5, 1, 1);
  std::vector<Frame> out = impulseResponse(rig, impulseAt + 1200, {1, 0});
  auto firstNonZero = [&](int half) {
    for (size_t n = 0; n < out.size(); ++n)
      if (out[n][half] != 0) return static_cast<int>(n) - impulseAt;
    return -1;
  };
  EXPECT_EQ(firstNonZero(1), 1116);
  EXPECT_EQ(firstNonZero(0), 1139);
}

TEST(Reverb, InputGainRoomAndDampingReachTheCombs) {
  struct Case {
    double gain, room, damping;
    double firstWrite;   // comb 0 after the impulse: (1 - damping) * gain^3
    double secondWrite;  // comb 0 on the left when the impulse returns (1617 frames)
  };
  const Case cases[] = {
      {0.5, 0, 0, 0.125, 0.125 * 0.703125},
      {0.5, 1, 0, 0.125, 0.125 * 0.984375},
      {1, 2, 0, 1, 1.265625},  // room above 1 is not limited
      {-1, 1, 0, 0, 0},
      {1, 0, 0.5, 0.5, 0.5 * 0.703125 * 0.5},  // the state itself has halved to nothing by then
  };
  for (const Case& c : cases) {
    ReverbRig rig(c.gain, c.room, c.damping, 1, 1);
    impulseResponse(rig, impulseAt + 1, {1, 0});
    EXPECT_EQ(rig.state<ReverbState>().combState[0][0], c.firstWrite) << c.gain << " " << c.room;
    rig.set(reverb::signal, 0.0);
    for (int n = 0; n < 1617; ++n) rig.step();
    EXPECT_EQ(rig.state<ReverbState>().combState[0][0], c.secondWrite) << c.gain << " " << c.room;
  }
}

TEST(Reverb, ConstantInputLeavesNoOffset) {
  ReverbRig rig(0.8, 0.5, 0.3, 1, 1);
  rig.set(reverb::signal, StereoPair{0.5, 0.25});
  StereoPair out{};
  for (int n = 0; n < 300000; ++n) out = rig.step();  // long enough for the combs to settle
  EXPECT_LT(std::abs(out[0]), 1e-9);
  EXPECT_LT(std::abs(out[1]), 1e-9);
}

TEST(Reverb, WidthZeroIsTheMeanOfTheChannels) {
  ReverbRig narrow(1, 0.5, 0.5, 1, 0);
  ReverbRig wide(1, 0.5, 0.5, 1, 1);
  for (const Frame& v : impulseResponse(narrow, 3000, {1, 0})) ASSERT_EQ(v[0], v[1]);
  std::vector<Frame> apart = impulseResponse(wide, 3000, {1, 0});
  size_t differing = 0;
  for (const Frame& v : apart) differing += v[0] != v[1];
  EXPECT_GT(differing, 1000u);
}

}  // namespace
}  // namespace dvz::test
