#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/validate.h"
#include "nodes/sample_players.h"
#include "tests/engine_rig.h"
#include "tests/node_rig.h"

namespace dvz::test {
namespace {

// Containers cannot hold the vector type itself; a frame wrapped in a
// struct has the same size and alignment, so a vector of them is a frame array.
struct Frame {
  StereoPair value;
};
static_assert(sizeof(Frame) == sizeof(StereoPair) && alignof(Frame) == alignof(StereoPair));

// Output pairs as the tests compare them.
using Pair = std::array<double, 2>;

std::vector<double> ramp(int length, double offset = 0) {
  std::vector<double> values;
  for (int i = 0; i < length; ++i) values.push_back(offset + i);
  return values;
}

// Pitch 0 is fastExp2(0) = 0.9999999999708962 frames a sample, so reads
// drift a few 1e-11 frames per sample from the whole frames.
constexpr double drift = 1e-6;

// Fills song sample slot `slot` the way the sample banks lay it out: the
// length pair, then the frames.
void fillSlot(Engine& engine, int slot, const std::vector<double>& values) {
  auto* block = static_cast<StereoPair*>(allocBlock(engine, (values.size() + 1) * sizeof(StereoPair)));
  block[0] = splat(static_cast<double>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) block[i + 1] = splat(values[i]);
  engine.sampleSlots[slot] = block;
}

// A node that only carries a sample, as a source node does.
struct SourceNode {
  std::vector<Frame> frames;
  Node node{};
  explicit SourceNode(const std::vector<double>& values) {
    // Both halves equal, as every source in the system delivers.
    for (double v : values) frames.push_back({splat(v)});
    node.tick = holdValue;
    node.sampleLength = splat(static_cast<double>(frames.size()));
    node.sampleData = reinterpret_cast<const StereoPair*>(frames.data());
  }
};

struct SamplerRig : NodeRig {
  explicit SamplerRig(const std::vector<double>& values, bool loop = false, int slot = 5)
      : NodeRig("Sampler", fieldBits(sampleSource::slot, slot) | fieldBits(sampler::loop, loop ? 1 : 0)) {
    fillSlot(engine, slot, values);
    set(sampler::loopPointB, 1.0);
  }
  std::vector<Pair> run(int samples) {
    std::vector<Pair> out;
    for (int i = 0; i < samples; ++i) {
      const StereoPair v = step();
      out.push_back({v[0], v[1]});
    }
    return out;
  }
};

std::vector<double> lefts(const std::vector<Pair>& out) {
  std::vector<double> l;
  for (auto v : out) l.push_back(v[0]);
  return l;
}

TEST(SamplePlayers, ReadSampleInterpolatesAndWrapsAroundTheEnd) {
  SourceNode source({10, 20, 40, 80});
  struct Case {
    double position, expected;
  };
  const Case cases[] = {
      {0.0, 10},  {1.5, 30},  {2.25, 50},  // between neighbours
      {3.0, 80},  {3.5, 45},               // the last frame leans towards frame 0
      {-0.5, 45}, {-4.0, 10},              // below 0: one length added
      {4.0, 10},  {5.5, 30},  {7.75, 27.5} // L and beyond: one length taken off
  };
  RenderFpMode mode;
  for (const Case& c : cases) {
    const StereoPair v = readSample(source.node, StereoPair{c.position, c.position});
    EXPECT_DOUBLE_EQ(v[0], c.expected) << "position " << c.position;
    EXPECT_EQ(v[0], v[1]);
  }
  // Each half reads its own frame half and position.
  source.frames[1].value = StereoPair{20, -20};
  const StereoPair v = readSample(source.node, StereoPair{1.0, 0.5});
  EXPECT_EQ(v[0], 20);
  EXPECT_EQ(v[1], -5);
}

TEST(SamplePlayers, SamplerPlaysForwardFromTheStartAndFallsSilentAtTheEnd) {
  SamplerRig rig(ramp(12, 100));
  rig.set(sampler::start, 0.25);
  const auto out = lefts(rig.run(16));
  // The first tick of a fresh sampler reads exactly at the start offset.
  EXPECT_EQ(out[0], 103.0);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], 103.0 + i, drift) << i;
  // Once the advanced position reaches L the output is 0 and stays 0.
  for (int i = 9; i < 16; ++i) EXPECT_EQ(out[i], 0.0) << i;
  EXPECT_FALSE(flagSet(*rig.node));
}

TEST(SamplePlayers, SamplerStartOffsetsAreClampedToTheSample) {
  struct Case {
    double start, firstFrame;
  };
  const Case cases[] = {{0.0, 0}, {0.5, 5}, {1.0, 9}, {7.0, 9}, {-0.5, 0}, {NAN, 9}};
  for (const Case& c : cases) {
    SamplerRig rig(ramp(10));
    rig.set(sampler::start, c.start);
    EXPECT_EQ(rig.step()[0], c.firstFrame) << "start " << c.start;
  }
}

TEST(SamplePlayers, SamplerBackwardOutputsTheStartDownToFrameOneThenSilence) {
  SamplerRig rig(ramp(10, 100));
  rig.set(sampler::start, 0.5);
  rig.set(sampler::direction, 1.0);
  const auto out = lefts(rig.run(10));
  const double expected[] = {105, 104, 103, 102, 101, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(out[i], expected[i], drift) << i;
  EXPECT_EQ(out[5], 0.0);
}

TEST(SamplePlayers, SamplerHalvesRunTheirOwnDirectionAndPitch) {
  SamplerRig rig(ramp(64));
  rig.set(sampler::start, 0.5);
  rig.set(sampler::direction, StereoPair{0.0, 0.75});
  const auto out = rig.run(4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(out[i][0], 32 + i, 1e-9);
    EXPECT_NEAR(out[i][1], 32 - i, 1e-9);
  }
  // 12/128 is one octave up: twice the speed within fastExp2's accuracy
  // (it gives 1.999989).
  SamplerRig octave(ramp(4096));
  octave.set(sampler::pitch, 12.0 / 128.0);
  const auto up = lefts(octave.run(1000));
  EXPECT_NEAR(up[999] - up[998], 2.0, 1e-4);
  EXPECT_NEAR(up[999], 1998.0, 0.05);
}

TEST(SamplePlayers, SamplerOnAnEmptySourceIsSilentAndReadsNothing) {
  // An empty slot, and a source node of length 0 with no frames.
  SamplerRig empty(ramp(10), false, 7);
  empty.engine.sampleSlots[7] = nullptr;
  empty.set(sampler::start, 0.5);
  for (Pair v : empty.run(40)) EXPECT_TRUE(allBitsZero(StereoPair{v[0], v[1]}));

  NodeRig fromNode("Sampler", fieldBits(sampleSource::source, 1) | fieldBits(sampler::loop, 1));
  fromNode.set(sampler::loopPointB, 1.0);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(allBitsZero(fromNode.step()));
}

TEST(SamplePlayers, SamplerReadsASourceNodeAndIsItselfASource) {
  SourceNode source({0.5, -0.25, 0.125, 1.0});
  NodeRig first("Sampler", fieldBits(sampleSource::source, 1));
  first.node->input(sampler::source) = &source.node;
  NodeRig second("Sampler", fieldBits(sampleSource::source, 1));
  second.node->input(sampler::source) = first.node;
  // The second sampler ticks the first (its input 0) on its own engine.
  const double expected[] = {0.5, -0.25, 0.125, 1.0, 0.0};
  for (double e : expected) EXPECT_NEAR(second.step()[0], e, drift);
  EXPECT_EQ(second.node->out[0], 0.0);
  EXPECT_EQ(second.node->sampleData, source.node.sampleData);
  EXPECT_EQ(second.node->sampleLength[0], 4.0);
}

// A loop over a ramp source: inside the loop the output is periodic with the
// effective loop length (loopEnd - loopStart - crossfade), and across the
// crossfade it moves linearly from the direct read to the read at the
// matching place on the far side.
TEST(SamplePlayers, SamplerLoopsWithACrossfadeAndJumpsToTheMatchingPlace) {
  struct Case {
    const char* what;
    double a, b, fade, direction, start;
    double loopStart, loopEnd, crossfade;
  };
  const Case cases[] = {
      {"forward", 0.25, 0.75, 0.5, 0.0, 0.0, 256, 768, 128},
      {"points reversed", 0.75, 0.25, 0.5, 0.0, 0.0, 256, 768, 128},
      {"no crossfade: one frame", 0.25, 0.75, 0.0, 0.0, 0.0, 256, 768, 1},
      {"backward from the end", 0.25, 0.75, 0.25, 1.0, 1.0, 256, 768, 64},
      {"full crossfade", 0.0, 0.5, 1.0, 0.0, 0.0, 0, 512, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SamplerRig rig(ramp(1024), true);
    rig.set(sampler::loopPointA, c.a);
    rig.set(sampler::loopPointB, c.b);
    rig.set(sampler::crossfade, c.fade);
    rig.set(sampler::direction, c.direction);
    rig.set(sampler::start, c.start);
    const auto out = lefts(rig.run(4000));
    const auto& s = rig.state<SamplerState>();
    ASSERT_EQ(s.loopStart[0], c.loopStart);
    ASSERT_EQ(s.loopEnd[0], c.loopEnd);
    ASSERT_EQ(s.crossfade[0], c.crossfade);
    const bool forward = c.direction < 0.5;
    const double limit = forward ? c.loopEnd : c.loopStart;
    const double entry = forward ? c.loopStart + c.crossfade : c.loopEnd - c.crossfade;
    const int period = static_cast<int>(c.loopEnd - c.loopStart - c.crossfade);
    // Across the fade a position error is multiplied by period / crossfade.
    const double tolerance = drift * (1 + period / c.crossfade);
    for (int n = 1200; n < 4000 - period; ++n) ASSERT_NEAR(out[n], out[n + period], tolerance) << n;
    // Within the last crossfade frames before the limit the value moves from
    // the direct read p towards the far-side read entry - (limit - p).
    for (double d = 0; d < c.crossfade; d += 1) {
      const double p = forward ? limit - d : limit + d;
      const double w = entry - (forward ? d : -d);
      const double expected = w + (p - w) * (d / c.crossfade);
      bool seen = false;
      for (int n = 1200; n < 1200 + period && !seen; ++n) seen = std::abs(out[n] - expected) < tolerance;
      EXPECT_TRUE(seen) << "no output " << expected << " at distance " << d << " from the limit";
    }
  }
}

TEST(SamplePlayers, SamplerWithAStartBeyondTheLoopPlaysToTheEnd) {
  SamplerRig looping(ramp(100), true);
  looping.set(sampler::loopPointA, 0.25);
  looping.set(sampler::loopPointB, 0.5);
  looping.set(sampler::start, 0.75);
  SamplerRig plain(ramp(100));
  plain.set(sampler::start, 0.75);
  const auto a = lefts(looping.run(40)), b = lefts(plain.run(40));
  EXPECT_EQ(a, b);
  EXPECT_NEAR(a[24], 99, drift);
  EXPECT_EQ(a[25], 0);
}

// Once either channel has entered the loop, both are clamped into it.
TEST(SamplePlayers, SamplerLoopClampAppliesToBothChannelsOnceEitherEntered) {
  SamplerRig rig(ramp(1000), true);
  rig.set(sampler::loopPointA, 0.5);
  rig.set(sampler::loopPointB, 0.75);
  rig.set(sampler::start, StereoPair{0.5, 0.125});
  const auto out = rig.run(3);
  EXPECT_EQ(out[0][0], 500);
  EXPECT_EQ(out[0][1], 125);
  // The right channel reads at 125 before the clamp; its position is then
  // clamped to the loop start and advances inside the loop.
  EXPECT_NEAR(out[1][0], 501, drift);
  EXPECT_NEAR(out[1][1], 501, drift);
  EXPECT_NEAR(out[2][1], 502, drift);
}

// --------------------------------------------------------------- wavetable

struct WavetableRig : NodeRig {
  explicit WavetableRig(const std::vector<double>& values, uint32_t flags, int slot = 2)
      : NodeRig("SampleWavetable", fieldBits(sampleSource::slot, slot) | flags) {
    fillSlot(engine, slot, values);
  }
  void sizes(double cycleLength, double segmentLength) { set(sampleWavetable::sizes, StereoPair{cycleLength / 1024, segmentLength / 1024}); }
  void counts(double cycles, double gap) { set(sampleWavetable::counts, StereoPair{cycles / 1024, gap / 1024}); }
  const SampleWavetableState& table() { return state<SampleWavetableState>(); }
};

const uint32_t fixedSegments = fieldBits(sampleWavetable::fixed, 1);

TEST(SamplePlayers, WavetableFixedSegmentsCopyFramesExactly) {
  struct Case {
    int sourceLength, cycle, maxCycles, gap, built;
  };
  // Segments stop when fewer than S + 1 frames remain.
  const Case cases[] = {{1000, 64, 8, 0, 8}, {1000, 64, 100, 0, 15}, {1000, 100, 100, 0, 9}, {1000, 64, 100, 36, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cycle " << c.cycle << " count " << c.maxCycles << " gap " << c.gap);
    std::vector<double> values;
    for (int i = 0; i < c.sourceLength; ++i) values.push_back(std::sin(i * 0.37) * 0.5 + i * 1e-4);
    WavetableRig rig(values, fixedSegments);
    rig.sizes(c.cycle, c.cycle);
    rig.counts(c.maxCycles, c.gap);
    rig.step();
    ASSERT_EQ(rig.table().cyclesBuilt[0], c.built);
    ASSERT_EQ(rig.node->sampleLength[0], c.cycle * c.built);
    EXPECT_EQ(rig.node->sampleData, rig.node->buffer);
    for (int k = 0; k < c.built; ++k)
      for (int j = 0; j < c.cycle; ++j)
        ASSERT_EQ(rig.node->sampleData[k * c.cycle + j][0], values[k * (c.cycle + c.gap) + j]) << k << "," << j;
  }
}

TEST(SamplePlayers, WavetableFixedSegmentsResampleToTheCycleLength) {
  // Segments of 8 frames into cycles of 4: every second frame (r = 2, no
  // fraction). Into cycles of 32 (r = 0.25) the second read is the frame
  // under the next output point, so a frame is held until that point
  // crosses into the next frame: 0, 0, 0, 0.75, 1, 1, 1, 1.75, ...
  WavetableRig down(ramp(100), fixedSegments);
  down.sizes(4, 8);
  down.counts(1, 0);
  down.step();
  for (int j = 0; j < 4; ++j) EXPECT_EQ(down.node->sampleData[j][0], 2 * j);
  WavetableRig up(ramp(100), fixedSegments);
  up.sizes(32, 8);
  up.counts(1, 0);
  up.step();
  for (int j = 0; j < 32; ++j) EXPECT_EQ(up.node->sampleData[j][0], j / 4 + (j % 4 == 3 ? 0.75 : 0.0)) << j;
}

TEST(SamplePlayers, WavetableZeroCrossingCyclesAreContiguous) {
  // A sine of period 50 frames, started just after a crossing so that the
  // rising crossings lie at 49, 99, 149, ...
  std::vector<double> values;
  for (int i = 0; i < 1000; ++i) values.push_back(std::sin(2 * std::numbers::pi * (i + 0.5) / 50.0));
  WavetableRig rig(values, 0);
  rig.sizes(32, 30);  // S = 30 skips the rest of the cycle's first half
  rig.counts(5, 0);
  rig.step();
  ASSERT_EQ(rig.table().cyclesBuilt[0], 5);
  // r = 50 / 32: each cycle starts exactly on its crossing frame.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(rig.node->sampleData[k * 32][0], values[49 + 50 * k]) << k;

  // Not a single crossing: no table, silence.
  WavetableRig flat(std::vector<double>(200, 0.25), 0);
  flat.sizes(32, 32);
  flat.counts(4, 0);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(allBitsZero(flat.step()));
  EXPECT_EQ(flat.node->sampleLength[0], 0);
  EXPECT_TRUE(flagSet(*flat.node));
}

// Two constant cycles (0.5, then -0.25) make the scan crossfade readable.
TEST(SamplePlayers, WavetableScanCrossfadesWithEqualPower) {
  std::vector<double> values(64, 0.5);
  values.resize(128, -0.25);
  values.resize(200, 0.0);
  struct Case {
    double scan, expected;
  };
  const Case cases[] = {{0.0, 0.5}, {0.25, 0.70710678 * (0.5 - 0.25)}, {0.5, -0.25}, {0.9, -0.25}, {-1.0, 0.5}};
  for (const Case& c : cases) {
    WavetableRig rig(values, fixedSegments);
    rig.sizes(64, 64);
    rig.counts(2, 0);
    rig.set(sampleWavetable::scan, c.scan);
    for (int i = 0; i < 40; ++i) ASSERT_NEAR(rig.step()[0], c.expected, 1e-3) << "scan " << c.scan << " sample " << i;
  }
}

TEST(SamplePlayers, WavetablePlaysOneCyclePerNFramesAndIgnoresLaterPitch) {
  std::vector<double> values = ramp(64);
  values.push_back(0);
  WavetableRig rig(values, fixedSegments);
  rig.sizes(16, 16);
  rig.counts(1, 0);
  std::vector<double> out;
  for (int i = 0; i < 64; ++i) {
    out.push_back(rig.step()[0]);
    rig.set(sampleWavetable::pitch, 0.5);  // read only at the build
  }
  // in2 = 0: about one frame per sample (fastExp2(0) is just below 1), so
  // the cycle of 16 frames repeats every 16 samples; just before each wrap
  // the reader leans towards the cycle's first frame.
  for (int i = 1; i < 16; ++i) EXPECT_NEAR(out[i] / out[1], i, 1e-6) << i;
  for (int i = 17; i < 64; ++i) EXPECT_NEAR(out[i], out[i - 16], 1e-6) << i;
  int wraps = 0;
  for (int i = 1; i < 64; ++i) wraps += out[i] < out[i - 1];
  EXPECT_EQ(wraps, 3);
  EXPECT_NEAR(rig.table().step[0], 1.0, 1e-9);
}

TEST(SamplePlayers, WavetableSmootherHoldsTheWrapOutputAndFadesBack) {
  std::vector<double> values = ramp(64);
  values.push_back(0);
  WavetableRig plain(values, fixedSegments);
  WavetableRig smooth(values, fixedSegments | fieldBits(sampleWavetable::smooth, 1));
  for (WavetableRig* rig : {&plain, &smooth}) {
    rig->sizes(32, 32);
    rig->counts(1, 0);
    rig->set(sampleWavetable::pitch, 12.0 / 128.0);  // two frames a sample: a wrap every 16
  }
  std::vector<double> live, held;
  int wrap = -1;  // the first sample whose phase step wrapped
  for (int i = 0; i < 60; ++i) {
    const double before = plain.table().phase[0];
    live.push_back(plain.step()[0]);
    held.push_back(smooth.step()[0]);
    if (wrap < 0 && plain.table().phase[0] < before) wrap = i;
  }
  // The phase steps just under 2 (fastExp2), so the first wrap comes on
  // sample 16; before it the smoother is idle.
  ASSERT_EQ(wrap, 16);
  for (int i = 0; i <= wrap; ++i) EXPECT_EQ(held[i], live[i]) << i;
  EXPECT_NEAR(held[wrap + 1], held[wrap], 1e-12);  // the wrap sample's output, once more
  for (int j = 2; j <= 10; ++j) {
    const double weight = (11 - j) / 10.0;
    EXPECT_NEAR(held[wrap + j], live[wrap + j] + (held[wrap] - live[wrap + j]) * weight, 1e-9) << j;
  }
}

TEST(SamplePlayers, WavetableStaysInsideItsTableAtExtremePitches) {
  for (double pitch : {10.0, -10.0, double(NAN), 1e300}) {
    WavetableRig rig(ramp(200), fixedSegments);
    rig.sizes(4, 4);
    rig.counts(8, 0);
    rig.set(sampleWavetable::pitch, pitch);
    for (int i = 0; i < 100; ++i) {
      const StereoPair v = rig.step();
      ASSERT_TRUE(std::isfinite(v[0])) << pitch;
      ASSERT_GE(rig.table().phase[0], 0.0);
      ASSERT_LT(rig.table().phase[0], 4.0);
    }
  }
}

TEST(SamplePlayers, WavetableRequestBeyondTheLimitBuildsNoTableWhenComputed) {
  WavetableRig rig(ramp(100), fixedSegments);
  rig.sizes(4096, 4);
  rig.counts(1025, 0);  // 4096 * 1025 frames: just over the limit
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(allBitsZero(rig.step()));
  EXPECT_EQ(rig.node->buffer, nullptr);
  EXPECT_TRUE(flagSet(*rig.node));
  EXPECT_EQ(wavetableFramesRequested(StereoPair{4.0, 0}, StereoPair{1.0, 0}), sampleWavetable::maxTableFrames);
}

// Through the patch check and the real engine: the rows are registered, a
// constant table request beyond the limit and a slot beyond 31 are refused.
TEST(SamplePlayers, PatchCheckRefusesOversizedTablesAndSlotsBeyond31) {
  auto patchWith = [](uint32_t type, std::vector<uint16_t> params, float sizes, float counts) {
    PatchBuilder b;
    PatchRef zero = b.constant(0.0f);
    std::vector<PatchRef> inputs(7, zero);
    if (type == type::SampleWavetable) inputs = {zero, zero, zero, b.constant(sizes), b.constant(counts)};
    PatchRef player = b.node(type, Scope::global, inputs, params);
    b.setRoot(type::Mul, {player, b.constant(1.0f)});
    return b.build();
  };
  struct Case {
    const char* what;
    uint32_t type;
    uint16_t param;
    float sizes, counts;
    std::string problem;  // empty: accepted
  };
  const Case cases[] = {
      {"largest table", type::SampleWavetable, 0, 4.0f, 1.0f, ""},
      {"one cycle more", type::SampleWavetable, 0, 4.0f, 1025.0f / 1024, "more than 4194304 frames"},
      {"huge cycle, no count", type::SampleWavetable, 0, 1e30f, 0.0f, ""},
      {"slot 31", type::Sampler, static_cast<uint16_t>(fieldBits(sampleSource::slot, 31)), 0, 0, ""},
      {"slot 32", type::Sampler, static_cast<uint16_t>(fieldBits(sampleSource::slot, 32)), 0, 0, "slot beyond 31"},
      {"slot bits ignored with a source node", type::Sampler,
       static_cast<uint16_t>(fieldBits(sampleSource::slot, 200) | fieldBits(sampleSource::source, 1)), 0, 0, ""},
  };
  for (const Case& c : cases) {
    BuiltPatch patch = patchWith(c.type, {c.param}, c.sizes, c.counts);
    auto problems = validatePatch(patch.words, patch.indices);
    if (c.problem.empty()) {
      EXPECT_TRUE(problems.empty()) << c.what << ": " << (problems.empty() ? "" : problems[0]);
    } else {
      ASSERT_EQ(problems.size(), 1u) << c.what;
      EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    }
  }
}

TEST(SamplePlayers, SamplerInARenderedSongPlaysItsSlot) {
  PatchBuilder b;
  PatchRef zero = b.constant(0.0f);
  PatchRef player = b.node(type::Sampler, Scope::global, {zero, zero, zero, zero, zero, b.constant(1.0f), zero},
                           {static_cast<uint16_t>(fieldBits(sampleSource::slot, 3))});
  b.setRoot(type::Mul, {player, b.constant(1.0f)});
  EngineRig rig(b, silentSong(64));
  fillSlot(rig.engine, 3, {0.5, 0.25, -0.125, 0.75});
  const Rendered out = rig.render();
  const float expected[] = {0.5f, 0.25f, -0.125f, 0.75f, 0.0f, 0.0f};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(out.left(i), expected[i], drift) << i;
    EXPECT_NEAR(out.right(i), expected[i], drift) << i;
  }
}

}  // namespace
}  // namespace dvz::test
