#include <cmath>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/render.h"
#include "tools/authoring/patch_builder.h"
#include "engine/validate.h"
#include "nodes/arithmetic.h"
#include "nodes/constants.h"
#include "nodes/delays.h"
#include "nodes/noise.h"
#include "nodes/voices.h"
#include "tests/engine_rig.h"

namespace dvz {
namespace {

struct Fixture {
  BuiltPatch patch;
  PatchRef mul, voice, manager, controller, compare;
};

// A small valid patch: a voice manager on channel 1, a controller, a
// comparison, an attached block, one sample record.
Fixture validPatch() {
  PatchBuilder b;
  Fixture f;
  PatchRef one = b.constant(1.0f);
  PatchRef pair = b.constant(0.5f, -0.5f);
  f.voice = b.node(type::VoiceOut, Scope::perVoice, {one, one, one});
  f.manager = b.node(type::VoiceManager, Scope::global, {f.voice, one, one, one},
                     {fieldBits(voiceManager::lowKey, 0x30) | fieldBits(voiceManager::highKey, 0x40), 0});
  b.addVoiceManager(1, f.manager);
  f.controller = b.node(type::Controller, Scope::global, {one}, {300});
  f.compare = b.node(type::Compare, Scope::global, {f.controller, pair}, {2});
  f.mul = b.node(type::Mul, Scope::global, {f.compare, b.master()});
  b.setRoot(type::Mul, {f.mul, one});
  b.attachBytes(f.mul, {'a', 'b', 'c'});
  b.addSample(3, 22050, 4478, std::vector<uint8_t>(65, 0));
  f.patch = b.build();
  return f;
}

std::vector<uint8_t> validSong() {
  return buildSongStream(120, 256, 16,
                         {{0, 1, SongEvent::noteOn, 60, 100, 0},
                          {3, 1, SongEvent::noteOff, 60, 0, 0},
                          {2, 2, SongEvent::controller, 7, 0, 44}});
}

TEST(Validate, AcceptsWhatTheBuilderMakes) {
  Fixture f = validPatch();
  EXPECT_EQ(validatePatch(f.patch.words, f.patch.indices), std::vector<std::string>{});
  EXPECT_EQ(validateSong(validSong()), std::vector<std::string>{});
}

TEST(Validate, BrokenPatchesNameTheWordAndTheRule) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> breakIt;
    std::string expected;
  };
  auto at = [](Fixture& f, PatchRef r) -> uint16_t& { return f.patch.words[f.patch.wordIndex(r)]; };
  const Case cases[] = {
      {"type without entry", [&](Fixture& f) { at(f, f.mul) = (at(f, f.mul) & 0xFF80) | 14; },
       "node type 14 has no entry"},
      {"too many inputs", [&](Fixture& f) { at(f, f.mul) = (at(f, f.mul) & 0x807F) | 17 << 8; },
       "17 inputs, at most 16"},
      {"too few inputs", [&](Fixture& f) { at(f, f.mul) = (at(f, f.mul) & 0x807F) | 1 << 8; },
       "Mul (type 0) needs 2 inputs, has 1"},
      {"input beyond constants", [&](Fixture& f) { f.patch.words[f.patch.wordIndex(f.mul) + 1] = 60000; },
       "input 0 refers to word 60000, beyond the constants"},
      {"input inside a constant",
       [&](Fixture& f) { f.patch.words[f.patch.wordIndex(f.mul) + 1] = f.patch.indices.stereoStart + 1; },
       "not the first word of a constant"},
      {"global reads per-voice",
       [&](Fixture& f) { f.patch.words[f.patch.wordIndex(f.mul) + 1] = f.patch.wordIndex(f.voice); },
       "global Mul (type 0) input 0 refers to the per-voice record"},
      {"per-voice root", [&](Fixture& f) { f.patch.words[0] &= 0x7FFF; }, "root node must be global"},
      {"channel output missing", [&](Fixture& f) { f.patch.words[6] = 0x8202; },
       "channel 1 output must be a global ChannelOutput"},
      {"controller slot", [&](Fixture& f) { f.patch.words[f.patch.wordIndex(f.controller) + 2] = 2048; },
       "Controller slot index is not below 2048"},
      {"compare mode", [&](Fixture& f) { f.patch.words[f.patch.wordIndex(f.compare) + 3] = 4; },
       "Compare mode is not 0-3"},
      {"key range", [&](Fixture& f) { f.patch.words[f.patch.wordIndex(f.manager) + 5] = 0xC830; },
       "key range goes beyond key 127"},
      {"missing end word", [&](Fixture& f) { f.patch.words.pop_back(); }, "no end word 0xDEAD"},
      {"attached block too long", [&](Fixture& f) { f.patch.words[f.patch.indices.constEnd + 2] = 5000; },
       "runs past the end of the stream"},
      {"sample rate", [&](Fixture& f) { f.patch.words.end()[-(7 + 33 + 1) + 1] = 8000; },
       "sample rate 8000 is not"},
      {"indices", [&](Fixture& f) { f.patch.indices.constEnd = 70000; }, "do not divide a stream"},
  };
  for (const Case& c : cases) {
    Fixture f = validPatch();
    c.breakIt(f);
    auto problems = validatePatch(f.patch.words, f.patch.indices);
    ASSERT_FALSE(problems.empty()) << c.what;
    EXPECT_NE(problems.front().find(c.expected), std::string::npos) << c.what << ": " << problems.front();
    EXPECT_EQ(problems.front().rfind("patch word ", 0), 0u) << problems.front();
  }
}

TEST(Validate, BrokenSongsNameTheByteAndTheRule) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> breakIt;
    std::string expected;
  };
  const Case cases[] = {
      {"short header", [](std::vector<uint8_t>& s) { s.resize(10); }, "shorter than its 16-byte header"},
      {"zero tick length", [](std::vector<uint8_t>& s) { s[8] = s[9] = s[10] = s[11] = 0; }, "tick length is 0"},
      {"count past end", [](std::vector<uint8_t>& s) { s[13] = 0x40; }, "run past the end of the stream"},
      {"no end marker", [](std::vector<uint8_t>& s) { s.back() = 0; }, "missing end marker"},
      {"record too long", [](std::vector<uint8_t>& s) { s[16] = static_cast<uint8_t>(s[16] + 9); },
       "only"},
      {"controller slot", [](std::vector<uint8_t>& s) {
         // The controller record is the last one: raise its slot by patching
         // the decoded header byte through the delta coding.
         size_t at = s.size() - 4 - 4 * 1 - 4 + 2;
         s[at] = static_cast<uint8_t>(s[at] + (200 - 44));
         s[at + 1] = static_cast<uint8_t>(s[at + 1] - (200 - 44));
       },
       "controller slot 200 is not 0-127"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> song = validSong();
    c.breakIt(song);
    auto problems = validateSong(song);
    ASSERT_FALSE(problems.empty()) << c.what;
    EXPECT_NE(problems.front().find(c.expected), std::string::npos) << c.what << ": " << problems.front();
  }
}

// What the engine would mishandle (a note past its key table, a position past
// 32 bits) and the length limit are the engine's own checks, so the player
// refuses the same songs as the toolchain. An empty expectation: valid.
TEST(Validate, SongsTheEngineCannotPlayAreRefused) {
  const int32_t limit = static_cast<int32_t>(maxSongFrames);
  const uint32_t bigTick = 1u << 20;
  struct Case {
    const char* what;
    std::vector<uint8_t> song;
    std::string expected;
  };
  const Case cases[] = {
      {"length at the limit", buildSongStream(120, limit, 128, {}), ""},
      {"one frame over", buildSongStream(120, limit + 1, 128, {}),
       "song byte 4: the song renders 317520128 frames, more than the limit of 317520000 (two hours)"},
      {"rounded up to whole ticks past the limit", buildSongStream(120, limit - 1, 11, {}), "renders 317520005 frames"},
      {"note-on above 127", buildSongStream(120, 1000, 128, {{1, 2, SongEvent::noteOn, 200, 90, 0}}),
       "note 200 on channel 2 is outside 0-127"},
      {"note-off above 127", buildSongStream(120, 1000, 128, {{1, 2, SongEvent::noteOff, 128, 0, 0}}),
       "note 128 on channel 2 is outside 0-127"},
      {"controller value above 127 is a value, not a key",
       buildSongStream(120, 1000, 128, {{1, 2, SongEvent::controller, 200, 0, 7}}), ""},
      {"last position that fits 32 bits", buildSongStream(120, 1000, bigTick, {{4095, 0, SongEvent::noteOn, 60, 90, 0}}),
       ""},
      {"position past 32 bits", buildSongStream(120, 1000, bigTick, {{4096, 0, SongEvent::noteOn, 60, 90, 0}}),
       "tick 4096 times the tick length 1048576 does not fit a 32-bit sample position"},
  };
  for (const Case& c : cases) {
    auto problems = validateSong(c.song);
    if (c.expected.empty()) {
      EXPECT_TRUE(problems.empty()) << c.what << ": " << problems.front();
      continue;
    }
    ASSERT_EQ(problems.size(), 1u) << c.what << ": " << problems.front();
    EXPECT_NE(problems.front().find(c.expected), std::string::npos) << c.what << ": " << problems.front();
  }
}

// Random damage to a valid patch and song: whatever passes the checks must
// render without faults (the sanitizer build turns any fault into a failure).
TEST(Validate, DamagedStreamsThatPassRenderSafely) {
  std::mt19937 random(1234);
  Fixture f = validPatch();
  std::vector<uint8_t> song = validSong();
  int rendered = 0;
  for (int round = 0; round < 600; ++round) {
    BuiltPatch patch = f.patch;
    std::vector<uint8_t> s = song;
    int damage = 1 + static_cast<int>(random() % 3);
    for (int d = 0; d < damage; ++d) {
      if (random() % 2)
        patch.words[random() % patch.words.size()] = static_cast<uint16_t>(random());
      else
        s[random() % s.size()] = static_cast<uint8_t>(random());
    }
    if (!validatePatch(patch.words, patch.indices).empty() || !validateSong(s).empty()) continue;
    SongHeader header = readSongHeader(s);
    if (renderedFrameCount(header) > 50000) continue;
    Engine engine;
    synthInit(engine, s, patch.words, patch.indices);
    std::vector<float> out(renderedFrameCount(header) * 2);
    renderThread(engine, out.data());
    ++rendered;
  }
  EXPECT_GT(rendered, 50);
}

std::string firstProblem(const BuiltPatch& patch) {
  std::vector<std::string> problems = validatePatch(patch.words, patch.indices);
  return problems.empty() ? "" : problems.front();
}

// A RandomValue evaluates its input on every request until it has drawn, so
// a loop of RandomValues alone recursed until the stack ran out; a loop
// through any stamped node is feedback. Controller and VoiceParam read
// their input without evaluating it, so loops through them are harmless.
TEST(Validate, CyclesThatNoStampStopsAreRefusedNamingTheNodes) {
  struct Case {
    const char* what;
    // Builds what the root reads; lists the loop's RandomValues in `loop`.
    std::function<PatchRef(PatchBuilder&, PatchRef one, std::vector<PatchRef>& loop)> probe;
    bool refused;
  };
  const Case cases[] = {
      {"RandomValue reading itself",
       [](PatchBuilder& b, PatchRef, std::vector<PatchRef>& loop) {
         PatchRef r = b.node(type::RandomValue, Scope::global);
         b.setInputs(r, {r});
         loop = {r};
         return r;
       },
       true},
      {"two RandomValues of a voice reading each other",
       [](PatchBuilder& b, PatchRef one, std::vector<PatchRef>& loop) {
         PatchRef r1 = b.node(type::RandomValue, Scope::perVoice);
         PatchRef r2 = b.node(type::RandomValue, Scope::perVoice, {r1});
         b.setInputs(r1, {r2});
         loop = {r1, r2};
         PatchRef voice = b.node(type::VoiceOut, Scope::perVoice, {r2, one, one});
         return b.node(type::VoiceManager, Scope::global, {voice, one, one, one}, {127 << 8, 0});
       },
       true},
      {"RandomValue on a loop through an Add",
       [](PatchBuilder& b, PatchRef one, std::vector<PatchRef>&) {
         PatchRef r = b.node(type::RandomValue, Scope::global);
         b.setInputs(r, {b.node(type::Add, Scope::global, {r, one})});
         return r;
       },
       false},
      {"Controller reading itself",
       [](PatchBuilder& b, PatchRef, std::vector<PatchRef>&) {
         PatchRef c = b.node(type::Controller, Scope::global, {}, {7});
         b.setInputs(c, {c});
         return c;
       },
       false},
  };
  for (const Case& c : cases) {
    PatchBuilder b;
    PatchRef one = b.constant(1.0f);
    std::vector<PatchRef> loop;
    PatchRef probe = c.probe(b, one, loop);
    b.setRoot(type::Mul, {probe, one});
    BuiltPatch patch = b.build();
    std::string problem = firstProblem(patch);
    if (!c.refused) {
      EXPECT_EQ(problem, "") << c.what;
      std::vector<float> out = test::EngineRig(b, test::silentSong(32)).render().frames;
      for (float v : out) EXPECT_TRUE(std::isfinite(v)) << c.what;
      continue;
    }
    EXPECT_NE(problem.find("evaluation cycle that no stamp stops"), std::string::npos) << c.what << ": " << problem;
    for (PatchRef r : loop)
      EXPECT_NE(problem.find("RandomValue (word " + std::to_string(patch.wordIndex(r)) + ")"), std::string::npos)
          << problem;
  }
}

// A voice graph whose evaluation nests n + 6 records deep: root, master,
// channel output and channel node, the manager, VoiceOut, then a chain of
// n Neg nodes.
PatchBuilder deepVoicePatch(uint32_t n) {
  PatchBuilder b;
  PatchRef one = b.constant(1.0f);
  PatchRef chain = one;
  for (uint32_t i = 0; i < n; ++i) chain = b.node(type::Neg, Scope::perVoice, {chain});
  PatchRef voice = b.node(type::VoiceOut, Scope::perVoice, {chain, one, one});
  b.addVoiceManager(0, b.node(type::VoiceManager, Scope::global, {voice, one, one, one}, {127 << 8, 0}));
  return b;
}

// The limit holds the render thread's stack to what it was given: the
// deepest patch allowed instantiates and renders a voice on it, one more
// node is refused.
TEST(Validate, EvaluationNestsAtMostTheLimitDeep) {
  const uint32_t allowed = static_cast<uint32_t>(maxEvaluationDepth) - 6;
  BuiltPatch deepest = deepVoicePatch(allowed).build();
  ASSERT_EQ(firstProblem(deepest), "");
  std::vector<uint8_t> song = buildSongStream(120, 64, 16, {{0, 0, SongEvent::noteOn, 60, 100, 0}});
  SongRender render(song, deepest.words, deepest.indices);
  render.wait();
  EXPECT_EQ(render.error(), "");
  // An even chain of Neg hands on the 1: the voice sounds from its first sample.
  EXPECT_EQ(render.frames()[0], allowed % 2 == 0 ? 1.0f : -1.0f);

  std::string problem = firstProblem(deepVoicePatch(allowed + 1).build());
  EXPECT_NE(problem.find("can nest " + std::to_string(maxEvaluationDepth + 1) + " nodes deep, more than the limit of " +
                         std::to_string(maxEvaluationDepth)),
            std::string::npos)
      << problem;
}

// Memory: every voice of every manager at once, each with its own copy of
// the voice graph's delay line (2.7 MiB), and the work buffer (307.5 KiB)
// of every voice manager.
TEST(Validate, PatchesThatCanTakeMoreThanTheMemoryLimitAreRefused) {
  struct Case {
    int managers;
    uint32_t voicesField;  // 64 >> n voices
    bool refused;
  };
  const Case cases[] = {{4, 0, false}, {8, 3, false}, {8, 0, true}};
  for (const Case& c : cases) {
    PatchBuilder b;
    PatchRef one = b.constant(1.0f);
    PatchRef echo = b.node(type::Delay, Scope::perVoice, {b.node(type::VoiceFreq, Scope::perVoice, {one}), one}, {0});
    PatchRef voice = b.node(type::VoiceOut, Scope::perVoice, {echo, one, one});
    for (int m = 0; m < c.managers; ++m)
      b.addVoiceManager(m, b.node(type::VoiceManager, Scope::global, {voice, one, one, one},
                                  {127 << 8, static_cast<uint16_t>(fieldBits(voiceManager::voices, c.voicesField) >> 16)}));
    std::string problem = firstProblem(b.build());
    if (!c.refused) {
      EXPECT_EQ(problem, "") << c.managers << " managers";
      continue;
    }
    EXPECT_NE(problem.find("the patch can take 1"), std::string::npos) << problem;
    EXPECT_NE(problem.find("64 voices of 2.7 MiB"), std::string::npos) << problem;
    EXPECT_NE(problem.find("more than the limit of 1024.0 MiB"), std::string::npos) << problem;
  }

  // Voice managers need no voices to be costly: thousands of shared ones.
  PatchBuilder b;
  PatchRef one = b.constant(1.0f);
  PatchRef chain = one;
  for (int m = 0; m < 3500; ++m)
    chain = b.node(type::VoiceManager, Scope::global, {one, one, one, chain}, {127 << 8, 0});
  b.setRoot(type::Mul, {chain, one});
  std::string problem = firstProblem(b.build());
  EXPECT_NE(problem.find("more than the limit of 1024.0 MiB"), std::string::npos) << problem;
}

// The language keeps voice managers out of voice blocks; a hand-made patch
// that puts one there gave each voice an idle manager with its work buffer.
TEST(Validate, AVoiceManagerInsideAVoiceGraphIsRefused) {
  PatchBuilder b;
  PatchRef one = b.constant(1.0f);
  PatchRef inner = b.node(type::VoiceManager, Scope::perVoice, {one, one, one, one}, {127 << 8, 0});
  PatchRef voice = b.node(type::VoiceOut, Scope::perVoice, {inner, one, one});
  b.addVoiceManager(0, b.node(type::VoiceManager, Scope::global, {voice, one, one, one}, {127 << 8, 0}));
  BuiltPatch patch = b.build();
  EXPECT_EQ(firstProblem(patch), "patch word " + std::to_string(patch.wordIndex(inner)) +
                                     ": a VoiceManager inside a voice graph never receives notes; it must be global");
}

}  // namespace
}  // namespace dvz
