// disassembleSong gives a source that builds the same bytes: as named nodes
// for the layouts this compiler makes, and through the raw forms for any
// other file, damaged ones included.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "tools/authoring/patch_builder.h"
#include "tools/catalogue/node_catalogue.h"
#include "tools/lang/song_language.h"

namespace dvz {
namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Only the title, author, patch words, song stream and the three indices are compared; other
// SongFile fields may differ.
bool sameBytes(const SongFile& a, const SongFile& b) {
  return a.title == b.title && a.author == b.author && a.patch == b.patch && a.song == b.song &&
         a.indices.monoStart == b.indices.monoStart && a.indices.stereoStart == b.indices.stereoStart &&
         a.indices.constEnd == b.indices.constEnd;
}

// Disassembles, builds the text again and says what went wrong, if anything.
std::string roundTripProblem(const SongFile& file, std::string* text = nullptr) {
  // Returns an empty string on success, otherwise a description. Sources in messages are cut to
  // 2000 characters. The optional text pointer receives the disassembly so callers can search it
  // for particular forms.
  std::string source = disassembleSong(file);
  if (text) *text = source;
  SongFile again;
  std::vector<std::string> errors;
  if (!compileSongSource(source, "disassembly.dvs", ".", CompileOptions{}, again, errors))
    return "the disassembly does not build: " + errors[0] + "\n" + source.substr(0, 2000);
  if (!sameBytes(file, again)) return "the disassembly builds other bytes:\n" + source.substr(0, 2000);
  return "";
}

// Uses EXPECT rather than ASSERT, so a failed compile still returns the file, which the test then
// compares.
SongFile compiledFile(const std::string& path) {
  SongFile file;
  std::vector<std::string> errors;
  EXPECT_TRUE(compileSongFile(path, CompileOptions{}, file, errors)) << (errors.empty() ? path : errors[0]);
  return file;
}

TEST(LangRoundTrip, EveryDocumentedExampleBuildsAndComesBackAsNodes) {
  std::string guide = readText(DVZ_SOURCE_DIR "/docs/song-language.md");
  // The lazy match makes each ```dvs block end at its own closing fence rather than the last one
  // in the guide.
  std::regex block("```dvs\n([\\s\\S]*?)```");
  int examples = 0;
  for (auto it = std::sregex_iterator(guide.begin(), guide.end(), block); it != std::sregex_iterator(); ++it) {
    std::string example = (*it)[1];
    ++examples;
    SongFile file;
    std::vector<std::string> errors;
    ASSERT_TRUE(compileSongSource(example, "example.dvs", ".", CompileOptions{}, file, errors))
        << errors[0] << "\n" << example;
    std::string text;
    EXPECT_EQ(roundTripProblem(file, &text), "") << example;
    // A raw "patch" or "stream {" line would mean the example came back in raw form rather than as
    // named nodes.
    EXPECT_EQ(text.find("\npatch "), std::string::npos) << "raw patch words for\n" << example;
    EXPECT_EQ(text.find("\nstream {"), std::string::npos) << "raw song stream for\n" << example;
  }
  // Guards against the regex silently matching nothing, which would make the loop pass with no
  // examples checked.
  EXPECT_GT(examples, 40);
}

TEST(LangRoundTrip, EveryNodeTypeHasASectionInTheGuide) {
  std::string guide = readText(DVZ_SOURCE_DIR "/docs/song-language.md");
  for (const NodeTypeDescription* d : allNodeTypes()) {
    // Matches a "### " heading that lists comma-separated names, with the type's name first, in
    // the middle or last. For example, "### Oscillator, Lfo" satisfies both Oscillator and Lfo.
    std::regex heading("\n### ([A-Za-z]+, )*" + std::string(d->name) + "(,[^\n]*)?\n");
    EXPECT_TRUE(std::regex_search(guide, heading)) << d->name << " has no section in docs/song-language.md";
  }
}

TEST(LangRoundTrip, TheSongsInTheRepositoryComeBackAsNodes) {
  for (const char* path :
       {DVZ_SOURCE_DIR "/examples/hello.dvs", DVZ_SOURCE_DIR "/examples/echoes.dvs", DVZ_SOURCE_DIR "/song/embedded.dvs"}) {
    std::string text;
    EXPECT_EQ(roundTripProblem(compiledFile(path), &text), "") << path;
    EXPECT_EQ(text.find("\npatch "), std::string::npos) << path;
    EXPECT_EQ(text.find("\nstream {"), std::string::npos) << path;
  }
}

TEST(LangRoundTrip, UnusualPartsComeBackInTheirOwnForms) {
  const char* source = R"(
title 'say "hi"'
tempo 133.5
tick 64
voice a {
  env = Envelope()
  out = VoiceOut(b.out, env, FlagProbe(env))
}
voice b {
  out = Mul(Sum(VoiceParam() trigger, VoiceParam(0.5) gate) type 21, Oscillator() params 0x8001)
  f = Formula(out, 0) asm { in0 in1 store v2 store out }
  g = Formula(f) {
    phase = phase + freq / 44100
    out = tri(phase % 1, 0.5) * -in0
  }
}
m = VoiceManager(a, glide: -0) keys 0..0 voices 8
channel 15 gain Controller() channel 15 slot 127: m
output channel15 gain [0.5, 0.25]
speech = SpeechSample() bytes "two\0parts\xff"
sample 3 gsm 11025 avg 1 data ("00ff" "12")
notes 15 { n0 }
)";
  SongFile file;
  std::vector<std::string> errors;
  ASSERT_TRUE(compileSongSource(source, "unusual.dvs", ".", CompileOptions{}, file, errors)) << errors[0];
  std::string text;
  EXPECT_EQ(roundTripProblem(file, &text), "");
  // Each fragment must appear verbatim in the disassembly. The formula's named variable returns as
  // v2. The two data strings return joined as "00ff12". The controller returns as a reference
  // named controller1.
  for (const char* form : {"title 'say \"hi\"'", "tempo 133.5", "params 0x8001", "type 21", " trigger", " gate",
                           "asm {\n    in0 in1 store v2 store out\n  }", "v2 = v2 + freq / 44100",
                           "out = tri(v2 % 1, 0.5) * -in0", "glide: -0", "keys 0..0 voices 8",
                           "bytes \"two\\0parts\\xff\"", "sample 3 gsm 11025 avg 1 data (\n  \"00ff12\"\n)",
                           "output channel15 gain [0.5, 0.25]", "channel 15 gain controller1"})
    EXPECT_NE(text.find(form), std::string::npos) << form << " in\n" << text;
}

TEST(LangRoundTrip, ShapesComeBackOnlyWhereTheyDifferFromTheWaveformsDefault) {
  const char* source = R"(
a = Oscillator() sine
b = Oscillator(shape: 0.5) sine
c = Oscillator(shape: 1) saw
d = Oscillator() pulse
e = Lfo() triangle
f = Lfo(shape: 1) triangle
g = Lfo(shape: 0.5) random
)";
  SongFile file;
  std::vector<std::string> errors;
  ASSERT_TRUE(compileSongSource(source, "shapes.dvs", ".", CompileOptions{}, file, errors)) << errors[0];
  std::string text;
  EXPECT_EQ(roundTripProblem(file, &text), "");
  // Each line must come back exactly as written, with the trailing newline, so a shape argument
  // must be neither added nor dropped.
  for (const char* form : {" = Oscillator() sine\n", " = Oscillator(shape: 0.5) sine\n", " = Oscillator(shape: 1) saw\n",
                           " = Oscillator() pulse\n", " = Lfo() triangle\n", " = Lfo(shape: 1) triangle\n",
                           " = Lfo(shape: 0.5) random\n"})
    EXPECT_NE(text.find(form), std::string::npos) << form << " in\n" << text;
}

// Damage of every kind (words, indices, lengths, bytes of the song stream,
// odd titles) still disassembles into a source that rebuilds the file.
TEST(LangRoundTrip, DamagedFilesStillComeBackByteForByte) {
  // Every trial damages its own copy of one correctly compiled file.
  const SongFile original = compiledFile(DVZ_SOURCE_DIR "/examples/hello.dvs");
  std::mt19937 random(20261213);
  for (int trial = 0; trial < 400; ++trial) {
    SongFile file = original;
    // Each trial applies one to three damages, chosen from seven kinds.
    int damage = 1 + static_cast<int>(random() % 3);
    for (int d = 0; d < damage; ++d) {
      switch (random() % 7) {
        case 0: file.patch[random() % file.patch.size()] = static_cast<uint16_t>(random()); break;
        case 1: file.patch[random() % file.patch.size()] ^= static_cast<uint16_t>(1u << (random() % 16)); break;
        // Truncates to fewer words than before, possibly to none.
        case 2: file.patch.resize(random() % file.patch.size()); break;
        case 3: file.song[random() % file.song.size()] = static_cast<uint8_t>(random()); break;
        case 4: file.song.resize(random() % file.song.size()); break;
        case 5: {
          uint32_t* index[] = {&file.indices.monoStart, &file.indices.stereoStart, &file.indices.constEnd};
          uint32_t& chosen = *index[random() % 3];
          // Either nudges the index by -4 to +4, wrapping as unsigned arithmetic does, or replaces
          // it with any 32-bit value.
          chosen = random() % 2 ? chosen + static_cast<uint32_t>(random() % 9) - 4 : static_cast<uint32_t>(random());
          break;
        }
        // The title becomes the first 1 to 19 characters of this literal.
        case 6: file.title = std::string("a \"quoted\" 'title'\n\t\\\x01\xff", 1 + random() % 19); break;
      }
      // Stops damaging once patch or song is empty, since the next pick takes a random value
      // modulo that size.
      if (file.patch.empty() || file.song.empty()) break;
    }
    EXPECT_EQ(roundTripProblem(file), "") << "trial " << trial;
  }
}

TEST(LangRoundTrip, AConstantPoolInAnotherOrderIsKept) {
  PatchBuilder b;
  // The constants are pooled in the order they are created: the quarter first, then the pair, then
  // the half.
  PatchRef quarter = b.constant(0.25f), pair = b.constant(0.5f, -0.5f), half = b.constant(0.5f);
  // The root's gain is used first, the quarter only later, yet it was pooled first.
  b.setRoot(type::Mul, {b.node(type::Mul, Scope::global, {quarter, pair}), half});
  BuiltPatch patch = b.build();
  SongFile file;
  file.patch = patch.words;
  file.indices = patch.indices;
  // An empty event list gives a song stream with no notes.
  file.song = buildSongStream(100.0f, 44100, 64, {});
  std::string text;
  EXPECT_EQ(roundTripProblem(file, &text), "");
  // The constants block must list the pool in its built order, not in the order of first use.
  EXPECT_NE(text.find("constants {\n  1 0.25 0.5 [0.5, -0.5]\n}"), std::string::npos) << text;
  EXPECT_EQ(text.find("\npatch "), std::string::npos) << text;
}

TEST(LangRoundTrip, AForeignHeadComesBackAsWords) {
  PatchBuilder b;
  b.setRoot(17, {b.master(), b.constant(0.0f)});  // an Add at the root: not what `output` writes
  BuiltPatch patch = b.build();
  SongFile file;
  file.patch = patch.words;
  file.indices = patch.indices;
  // One note-on event, so the events block below has something to show.
  file.song = buildSongStream(100.0f, 44100, 64, {{0, 1, SongEvent::noteOn, 60, 1, 0}});
  std::string text;
  EXPECT_EQ(roundTripProblem(file, &text), "");
  EXPECT_NE(text.find("\npatch "), std::string::npos) << text;
  // Even when the patch comes back as raw words, the song's events must still appear in readable
  // form.
  EXPECT_NE(text.find("\nevents {\n  0 1 on 60 1\n}"), std::string::npos) << "the events stay readable\n" << text;
}

}  // namespace
}  // namespace dvz
