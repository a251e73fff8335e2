// The song language from source to words: what each node statement lays
// down, where notes land, and the error line a mistake produces.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "tools/formats/song_events.h"
#include "tests/scratch_dir.h"
#include "tools/lang/song_language.h"

namespace dvz {
namespace {

// The fixed head of a patch with no voice managers: root (3 words), sixteen
// output stages (48), sixteen empty channel nodes (16), the master sum (17).
constexpr uint32_t firstRecordWithoutManagers = 51 + 16 + 17;

// The outcome of one compile: whether compileSongSource succeeded, the song file it filled and the
// error lines it produced.
struct Compiled {
  bool ok;
  SongFile file;
  std::vector<std::string> errors;
};

// Compiles under the file name song.dvs, which is why every expected error begins with
// "song.dvs:"; baseDir is where sample and MIDI file names are looked up, as the "./missing.wav"
// error shows.
Compiled compile(const std::string& source, const std::string& baseDir = ".") {
  Compiled c;
  c.ok = compileSongSource(source, "song.dvs", baseDir, CompileOptions{}, c.file, c.errors);
  return c;
}

// A float constant spans two 16-bit patch words, low half first: 1.0f (0x3F800000) is 0x0000
// followed by 0x3F80. at() throws on a word past the end rather than reading it.
float constantAt(const SongFile& file, uint32_t word) {
  uint32_t bits = file.patch.at(word) | static_cast<uint32_t>(file.patch.at(word + 1)) << 16;
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// Bits 8 to 14 of the header word count the inputs, as the loop reads them: 0x8607 has 6, Sum(1,
// 2, 3, in5: 4) reaches 6 through in5, and in7 raises an Oscillator to 8.
TEST(LangCompile, NodeStatementsLayDownTypeInputsAndParameterWords) {
  struct Case {
    const char* node;
    uint16_t header;
    std::vector<uint16_t> params;
  };
  const Case cases[] = {
      {"Oscillator(gain: 0.3) saw unison 3 track randomPhase", 0x8607, {0x1A01}},
      {"Oscillator()", 0x8607, {0x0000}},
      {"Biquad(1) highpass sections 4 keytrack", 0x8409, {0x0281}},
      {"Biquad(1) bandpass sections 2", 0x8409, {0x0102}},
      {"Svf(1) bandpass passes 2 square", 0x832B, {0x0144}},
      {"Svf(1) response 10", 0x832B, {0x000A}},
      {"Controller() channel 4 slot 1", 0x811D, {513}},
      {"Formant(1) bassO", 0x8239, {23}},
      {"Lfo() random negative sync", 0x8406, {0x0908}},
      {"Envelope() exponential logGain", 0x8505, {0x00C0}},
      {"FeedbackDelay(1, 0.5) tempo pingpong", 0x8521, {0x0080}},
      {"Delay(1, 100) mode 9", 0x8233, {9}},
      {"Sampler(loopEnd: 0.5) slot 9 loop", 0x872A, {0x0098}},
      {"SampleWavetable(sizes: 0.25, counts: 0.125) fromInput smooth fixed", 0x8538, {0x3001}},
      {"Compare(1, 2) equal", 0x8219, {2}},
      {"Shaper(1) expand", 0x821E, {1}},
      {"DlsWave() wave 511", 0x8034, {511}},
      {"VoiceParam() gate", 0x8145, {}},
      {"Mul(1, 2) type 15", 0x820F, {}},
      {"Sum(1, 2, 3, in5: 4)", 0x8602, {}},
      {"Equalizer(1)", 0x8B25, {}},
      {"Oscillator(in7: 1)", 0x8807, {0x0000}},
      {"Envelope() params 0x1234", 0x8505, {0x1234}},
  };
  for (const Case& c : cases) {
    // With one statement and no voice managers, the node is the first record after the fixed head.
    Compiled out = compile(std::string("x = ") + c.node + "\n");
    ASSERT_TRUE(out.ok) << c.node << ": " << (out.errors.empty() ? "" : out.errors[0]);
    const std::vector<uint16_t>& words = out.file.patch;
    uint32_t at = firstRecordWithoutManagers;
    EXPECT_EQ(words[at], c.header) << c.node;
    uint32_t inputs = (words[at] >> 8) & 0x7F;
    // Everything after the input words up to indices.monoStart is taken as the node's parameter
    // words, so an empty list means the node has none.
    std::vector<uint16_t> params(words.begin() + at + 1 + inputs, words.begin() + out.file.indices.monoStart);
    EXPECT_EQ(params, c.params) << c.node;
  }
}

TEST(LangCompile, VoiceManagersTakeTheirKeyRangeVoiceCountAndChannel) {
  Compiled out = compile(
      "voice v {\n"
      "  env = Envelope()\n"
      "  out = VoiceOut(1, env, FlagProbe(env))\n"
      "}\n"
      "low = VoiceManager(v) keys c2..b3 voices 16\n"
      "high = VoiceManager(v.out, transpose: 0.5) keys 60..127 voices 8\n"
      "channel 5: low, high\n");
  ASSERT_TRUE(out.ok) << out.errors[0];
  const std::vector<uint16_t>& w = out.file.patch;
  // Channel nodes follow the 3-word root and the 48 output-stage words; a channel without managers
  // is a one-word Sum, so channel 5 sits at 51 + 5.
  uint32_t channel5 = 51 + 5;  // channel nodes 0-4 are empty Sums of one word
  // Two inputs: the words of low and high, in the order the channel statement lists them.
  ASSERT_EQ(w[channel5], 0x8202);
  uint32_t low = w[channel5 + 1], high = w[channel5 + 2];
  EXPECT_EQ(w[low], 0x8403);
  // keys c2..b3 packs 36 into the low byte and 59 into the high byte; the numeric range 60..127
  // packs the same way.
  EXPECT_EQ(w[low + 5], 36 | 59 << 8);
  // The field from bit 13 holds 2 for 16 voices and 3 for 8.
  EXPECT_EQ(w[low + 6], 2 << 13);
  EXPECT_EQ(w[high + 5], 60 | 127 << 8);
  EXPECT_EQ(w[high + 6], 3 << 13);
  // low names the block v and high names v.out, yet both read the same root, so a bare block name
  // stands for its out node.
  EXPECT_EQ(w[low + 1], w[high + 1]) << "both managers instantiate the same root";
  EXPECT_EQ(w[w[low + 1]] & 0x807F, 4) << "the root is a per-voice VoiceOut";
  EXPECT_EQ(constantAt(out.file, w[high + 2]), 0.5f);
}

TEST(LangCompile, InputsByPositionByNameAndByDefault) {
  Compiled out = compile("e = Envelope(0.3, sustain: [0.5, 0.25], in5: 2)\n");
  ASSERT_TRUE(out.ok) << out.errors[0];
  const std::vector<uint16_t>& w = out.file.patch;
  uint32_t at = firstRecordWithoutManagers;
  // Envelope's five named inputs plus in5 make six input words.
  ASSERT_EQ((w[at] >> 8) & 0x7F, 6);
  EXPECT_EQ(constantAt(out.file, w[at + 1]), 0.3f);  // attack, by position
  // decay was not given and takes the default 0.2; release and gain below likewise default to 0.1
  // and 1.0.
  EXPECT_EQ(constantAt(out.file, w[at + 2]), 0.2f);  // decay, the default
  // A [left, right] value is a stereo constant stored at or after stereoStart, the right float two
  // words after the left.
  EXPECT_GE(w[at + 3], out.file.indices.stereoStart);
  EXPECT_EQ(constantAt(out.file, w[at + 3]), 0.5f);
  EXPECT_EQ(constantAt(out.file, w[at + 3] + 2), 0.25f);
  EXPECT_EQ(constantAt(out.file, w[at + 4]), 0.1f);
  EXPECT_EQ(constantAt(out.file, w[at + 5]), 1.0f);
  EXPECT_EQ(constantAt(out.file, w[at + 6]), 2.0f);
  // Equal constants share one pool entry, so the default gain 1.0 points at the same word as the
  // root's gain input w[2].
  EXPECT_EQ(w[at + 5], w[2]) << "1.0 is pooled with the root's gain";
}

TEST(LangCompile, ALeftOutShapeDependsOnTheWaveform) {
  // Each waveform word sounds like its name: a full sine, a rising saw, a
  // square, a symmetric triangle, a random glide over the whole period.
  struct Case {
    const char* node;
    float shape;
  };
  const Case cases[] = {
      {"Oscillator() sine", 1.0f},          {"Oscillator()", 1.0f},
      {"Oscillator() saw", 0.5f},           {"Oscillator() pulse", 0.5f},
      {"Oscillator() triangle", 0.5f},      {"Oscillator() random", 1.0f},
      {"Oscillator(shape: 0.5) sine", 0.5f}, {"Oscillator(shape: 0.25) random", 0.25f},
      {"Lfo() sine", 1.0f},                 {"Lfo() saw", 1.0f},
      {"Lfo() pulse", 0.5f},                {"Lfo() triangle", 0.5f},
      {"Lfo() random", 1.0f},               {"Lfo(shape: 1) pulse", 1.0f},
  };
  for (const Case& c : cases) {
    Compiled out = compile(std::string("x = ") + c.node + "\n");
    ASSERT_TRUE(out.ok) << c.node << ": " << (out.errors.empty() ? "" : out.errors[0]);
    // The shape is read as the third input word after the header, for Oscillator and Lfo alike.
    const uint32_t shapeWord = out.file.patch[firstRecordWithoutManagers + 1 + 2];
    EXPECT_EQ(constantAt(out.file, shapeWord), c.shape) << c.node;
  }
}

TEST(LangCompile, NodesMayReferToNodesFurtherDownAndToThemselves) {
  // phase names wrapped before it is defined and wrapped reads phase, so names resolve across the
  // whole source and cycles are allowed.
  Compiled out = compile(
      "phase = Add(wrapped, 0.01)\n"
      "wrapped = Mix(phase, Sub(phase, 1), Compare(phase, 1) greaterOrEqual)\n"
      "output wrapped\n");
  ASSERT_TRUE(out.ok) << out.errors[0];
  const std::vector<uint16_t>& w = out.file.patch;
  // w[1] is the root's input, which output sets to the Mix; the Mix's first input is the Add.
  uint32_t phase = w[w[1] + 1];
  EXPECT_EQ(w[phase], 0x8211);
  // The Add, with 2 inputs in header 0x8211, reads the Mix back, closing the loop through node
  // addresses.
  EXPECT_EQ(w[phase + 1], w[1]) << "the Add reads the Mix that reads it";
}

TEST(LangCompile, NotesLandOnTheNearestTick) {
  // 120 beats per minute and 128-frame ticks: 172.265625 ticks per beat.
  Compiled out = compile(
      "tempo 120\n"
      "tick 128\n"
      "tail 1\n"
      "notes 3 {\n"
      "  c4 d4:1/2 [e4 g4]:2 r\n"
      "  at 8 vel 64 gate 0.5 a4\n"
      "  cc 7 100\n"
      "  repeat 2 { n0:1/8 }\n"
      "}\n");
  ASSERT_TRUE(out.ok) << out.errors[0];
  DecodedSong song;
  std::string error;
  ASSERT_TRUE(decodeSongEvents(out.file.song, song, error)) << error;
  std::string lines;
  for (const DecodedEvent& e : song.events) lines += formatSongEvent(e.event) + "\n";
  // Ticks per beat 44100 × 60 / 120 / 128 = 172.27, rounded: d4 ends at 1.5 beats (258.4 → 258),
  // the chord at 3.5 (602.9 → 603), r rests to 4.5, at 8 starts a4 at 1378 and gate 0.5 ends it
  // half a beat on at 1464, and the repeats start at 9 beats (1550) and 9.125 (1571.9 → 1572).
  EXPECT_EQ(lines,
            "0 3 on 60 100\n"
            "172 3 off 60\n"
            "172 3 on 62 100\n"
            "258 3 off 62\n"
            "258 3 on 64 100\n"
            "258 3 on 67 100\n"
            "603 3 off 64\n"
            "603 3 off 67\n"
            "1378 3 on 69 64\n"
            "1464 3 off 69\n"
            "1550 3 on 0 64\n"  // gate 0.5 still holds: 1/16 beat
            "1550 3 cc 7 100\n"   // the channel's note records come before its controllers
            "1561 3 off 0\n"
            "1572 3 on 0 64\n"
            "1583 3 off 0\n");
  // The last event's tick in frames plus the tail, with tail 1 adding 44100 frames: 1583 × 128 +
  // 44100.
  EXPECT_EQ(song.header.songLength, 1583 * 128 + 44100);
  EXPECT_EQ(song.header.tempo, 120.0f);
  EXPECT_EQ(song.header.tickLength, 128u);
}

TEST(LangCompile, ExactEventsAndAnExplicitLength) {
  Compiled out = compile(
      "length 1000\n"
      "events {\n"
      "  5 2 on c#4 90\n"
      "  9 2 off 61\n"
      "  5 2 cc 0 64\n"
      "}\n");
  ASSERT_TRUE(out.ok) << out.errors[0];
  DecodedSong song;
  std::string error;
  ASSERT_TRUE(decodeSongEvents(out.file.song, song, error)) << error;
  // Events written out of tick order come out sorted by tick, c#4 becomes note 61, and length 1000
  // is kept as written with no tail added.
  ASSERT_EQ(song.events.size(), 3u);
  EXPECT_EQ(formatSongEvent(song.events[0].event), "5 2 on 61 90");
  EXPECT_EQ(formatSongEvent(song.events[1].event), "5 2 cc 0 64");
  EXPECT_EQ(formatSongEvent(song.events[2].event), "9 2 off 61");
  EXPECT_EQ(song.header.songLength, 1000);
}

TEST(LangCompile, SpeechTextsAreAttachedWithTheirZeroByte) {
  Compiled out = compile("hi = SpeechSample() text '<lang langid=\"409\">hi</lang>'\n");
  ASSERT_TRUE(out.ok) << out.errors[0];
  const std::vector<uint16_t>& w = out.file.patch;
  // The attachment list starts at indices.constEnd: a count, then for each text the node's word,
  // the byte length counting the zero byte, and the bytes two per word.
  uint32_t list = out.file.indices.constEnd;
  std::string expected = "<lang langid=\"409\">hi</lang>";
  ASSERT_EQ(w[list], 1);
  EXPECT_EQ(w[list + 1], firstRecordWithoutManagers);
  ASSERT_EQ(w[list + 2], expected.size() + 1);
  std::string stored;
  for (size_t i = 0; i < expected.size() + 1; ++i)
    stored += static_cast<char>(w[list + 3 + i / 2] >> (8 * (i % 2)));
  EXPECT_EQ(stored, expected + '\0');
}

TEST(LangCompile, MistakesGiveTheirPlaceAndWhatWasExpected) {
  struct Case {
    const char* source;
    const char* where;
    const char* message;
  };
  const Case cases[] = {
      {"x = Osc()\n", "1:5", "unknown node type 'Osc'; did you mean Oscillator?"},
      {"x = Biqaud(0)\n", "1:5", "unknown node type 'Biqaud'; did you mean Biquad?"},
      {"x = oscillator()\n", "1:5", "did you mean Oscillator?"},
      {"x = Oscillator(gian: 1)\n", "1:16", "'gian' is not an input of Oscillator; expected frequency"},
      {"x = Mul(1)\n", "1:5", "Mul needs its input 'b'"},
      {"x = Mul(1, 2, 3)\n", "1:15", "Mul takes 2 inputs"},
      {"x = Mul(a: 1, 2)\n", "1:15", "expected a named input after a named one"},
      {"x = Oscillator() sawtooth\n", "1:18", "'sawtooth' is not a field of Oscillator; expected sine, saw"},
      {"x = Oscillator() waveform 3\n", "1:18", "'waveform' takes no number"},
      {"x = Sampler() slot 40\n", "1:20", "expected a whole number 0 ... 31 after 'slot'"},
      {"x = Biquad(1) sections 3\n", "1:24", "expected 1, 2, 4, 6, 8 after 'sections'"},
      {"x = Mul(nothing, 1)\n", "1:9", "unknown node 'nothing'"},
      {"x = Mul(1, 1)\nx = Add(1, 1)\n", "2:1", "a node named 'x' is already defined"},
      {"voice v {\n e = Envelope()\n}\ny = Mul(v.e, 1)\n", "4:9", "cannot read input 'a' from a node of a voice block"},
      {"voice v {\n e = Envelope()\n}\ny = Mul(v.f, 1)\n", "4:9", "voice block 'v' has no node named 'f'"},
      {"voice v {\n e = Envelope()\n}\nm = VoiceManager(v)\n", "4:18", "voice block 'v' has no node named 'out'"},
      {"m = VoiceManager(1)\n", "1:18", "a VoiceManager's voice input is the root of its voice graph"},
      {"m = Mul(1, 1)\nchannel 2: m\n", "2:12", "expected a VoiceManager node for channel 2"},
      {"channel 16: m\n", "1:9", "expected a channel number 0 ... 15"},
      {"s = SpeechSample()\n", "1:5", "SpeechSample speaks its attached text"},
      {"voice v {\n s = SpeechSample() text 'a'\n}\n", "2:6", "attached texts belong to nodes shared by the whole song"},
      {"f = Formula(1) { out = in0 * gain }\n", "1:30", "unknown name 'gain' in formula"},
      {"f = Formula(1) { out = min(in0) }\n", "1:31", "expected ','"},
      {"f = Formula(1) { pi = 3 }\n", "1:18", "'pi' is a built-in value of formulas"},
      {"f = Formula(1)\n", "1:5", "expected the Formula's program in braces"},
      {"x = Mul(1, 2\n", "2:1", "expected ')' to close the inputs of Mul"},
      {"x = Mul(1, 2) $\n", "1:15", "'$' is not part of the song language"},
      {"title \"Hello\n", "1:7", "expected the closing \" of this string on the same line"},
      {"title 'a\\q'\n", "1:9", "expected an escape"},
      {"tempo fast\n", "1:7", "expected a number after tempo"},
      {"tempo 0\n", "1:1", "expected a tempo of 1 ... 100000 beats per minute"},
      {"tempo 1e-320\nnotes 0 { c4 }\n", "1:1", "expected a tempo of 1 ... 100000 beats per minute"},
      {"tempo 0.99\n", "1:1", "expected a tempo of 1 ... 100000 beats per minute"},
      {"tempo 1e999\n", "1:1", "expected a tempo of 1 ... 100000 beats per minute"},
      {"tick 0\n", "1:1", "expected a tick of at least 1 frame"},
      {"notes 0 {\n  h4\n}\n", "2:3", "expected a note (c4, f#3"},
      {"notes 0 {\n  c4:0\n}\n", "2:3", "expected a note length above 0 beats"},
      {"notes 0 {\n  vel 128\n}\n", "2:7", "expected a velocity 0 ... 127"},
      {"notes 0 {\n  c4\n", "3:1", "expected '}' to close the notes"},
      {"events {\n  16777216 0 on 60 1\n}\n", "2:3", "expected an event's tick 0 ... 16777215"},
      {"tempo 1\nnotes 0 { at 999999 c4 }\n", "2:21", "the last tick a song can hold is 16777215"},
      {"sample 0 \"missing.wav\"\n", "1:1", "sample file: cannot open ./missing.wav: No such file or directory"},
      {"sample 40 \"a.wav\"\n", "1:8", "expected a sample slot 0 ... 31"},
      // The system would open the name cut short at the NUL.
      {"sample 1 \"drum.wav\\0.txt\"\n", "1:10", "a file name cannot hold a NUL byte (\\0)"},
      {"midi \"tune.mid\\0x\"\n", "1:6", "a file name cannot hold a NUL byte (\\0)"},
      {"sample 1 gsm 22050 data \"0g\"\n", "1:25", "expected only hexadecimal digits"},
      // Found by fuzzing: both compiled into a sample record of rate 0,
      // which the song's own check then refused as a compiler fault.
      {"sample 0 \"\"\n", "1:10", "expected a WAV file name, found an empty string"},
      {"midi \"\"\n", "1:6", "found an empty string"},
      {"sample 1 gsm 8000 data \"00\"\n", "1:14", "expected a sample rate of 11025, 22050 or 44100 after gsm"},
      {"frobnicate 3\n", "1:1", "expected a statement"},
      {"}\n", "1:1", "found '}' without an open block"},
      {"voice v {\n  title \"x\"\n}\n", "2:3", "expected a node 'name = Type(...)' inside a voice block"},
      {"master = Mul(1, 1)\n", "1:1", "'master' names a part of the song's output stage"},
      {"output 1\noutput 2\n", "2:1", "the song's output is already given"},
      {"m = VoiceManager(v) keys 70..60\nvoice v {\n out = VoiceOut(1, 1, 1)\n}\n", "1:21",
       "expected the lowest key first"},
      {"x = Mul(1, 1) text 'a'\nx2 = Mul(1, 1) bytes 'b' text 'c'\n", "2:26", "already has its attached text"},
  };
  for (const Case& c : cases) {
    Compiled out = compile(c.source);
    // Each case must fail with at least one error; only the first is checked for its place, a
    // fragment of its message and the absence of a line break.
    EXPECT_FALSE(out.ok) << c.source;
    ASSERT_FALSE(out.errors.empty()) << c.source;
    const std::string& first = out.errors[0];
    // rfind from position 0 can match only at the start, so this checks that the line begins with
    // file, line and column.
    EXPECT_EQ(first.rfind(std::string("song.dvs:") + c.where + ": ", 0), 0u) << c.source << "\n  got: " << first;
    EXPECT_NE(first.find(c.message), std::string::npos) << c.source << "\n  got: " << first;
    EXPECT_EQ(first.find('\n'), std::string::npos) << "one line per error";
  }
  // No guess where no type is near, or several are equally near (Mux: Mix, Mul, Max).
  for (const char* name : {"Sine", "Mux"}) {
    Compiled out = compile(std::string("x = ") + name + "()\n");
    ASSERT_FALSE(out.errors.empty()) << name;
    EXPECT_EQ(out.errors[0], std::string("song.dvs:1:5: unknown node type '") + name + "'");
  }
}

// What only the song file's own checks find, and names given twice: the
// whole first error line, with the place of the source behind it.
TEST(LangCompile, ChecksOnTheCompiledSongAndRepeatedNamesPointAtTheSource) {
  // One manager on channel 0 whose voice plays Noise, the base for the cases that need a manager
  // receiving notes.
  const std::string oneManager = "voice v {\n  out = VoiceOut(Noise(), 1, 1)\n}\nm = VoiceManager(v)\nchannel 0: m\n";
  // eight managers of 64 voices, each voice with its own 2.7 MiB delay line
  std::string eightManagers = "voice v {\n  d = Delay(VoiceParam() freq, 1)\n  out = VoiceOut(d, 1, 1)\n}\n";
  // Eight managers on channels 0 to 7, each instantiating v.
  for (int m = 0; m < 8; ++m)
    eightManagers += "m" + std::to_string(m) + " = VoiceManager(v)\nchannel " + std::to_string(m) + ": m" + std::to_string(m) + "\n";
  const struct {
    const char* what;
    std::string source;
    std::string firstError;
  } cases[] = {
      {"a wavetable too large for its constant inputs",
       "x = Mul(1, 1)\nw = SampleWavetable(sizes: [64, 0], counts: [64, 0]) slot 1\noutput w\n",
       "song.dvs:2:1: 'w': SampleWavetable asks for a table of more than 4194304 frames (cycle length times cycle count)"},
      {"more memory than a patch may take", eightManagers,
       "song.dvs:5:1: 'm0': the patch can take 1380.9 MiB of memory with every voice playing (VoiceManager (word 102) "
       "alone: 64 voices of 2.7 MiB), more than the limit of 1024.0 MiB"},
      {"raw parameter words the node refuses", "output b\nb = Biquad(1) params 0xFFFF\n",
       "song.dvs:2:1: 'b': Biquad sections field is above 4 (at most eight sections)"},
      {"33 note-ons for one manager in one control period",
       oneManager + "events {\n 0 0 on 30 100\n 0 0 on 31 100\n 0 0 on 32 100\n 0 0 on 33 100\n 0 0 on 34 100\n 0 0 on 35 100\n 0 0 on 36 100\n 0 0 on 37 100\n 0 0 on 38 100\n 0 0 on 39 100\n 0 0 on 40 100\n 0 0 on 41 100\n 0 0 on 42 100\n 0 0 on 43 100\n 0 0 on 44 100\n 0 0 on 45 100\n 0 0 on 46 100\n 0 0 on 47 100\n 0 0 on 48 100\n 0 0 on 49 100\n 0 0 on 50 100\n 0 0 on 51 100\n 0 0 on 52 100\n 0 0 on 53 100\n 0 0 on 54 100\n 0 0 on 55 100\n 0 0 on 56 100\n 0 0 on 57 100\n 0 0 on 58 100\n 0 0 on 59 100\n 0 0 on 60 100\n 0 0 on 61 100\n 0 0 on 62 100\n}\n",
       "song.dvs:39:2: tick 0: voice manager 'm' (channel 0) gets more than 32 note-ons in one control period"},
      {"an event past the 32-bit sample position", "tick 1000\nlength 1000\nevents {\n  5000000 0 on 60 1\n}\n",
       "song.dvs:4:3: tick 5000000 times the tick length 1000 does not fit a 32-bit sample position"},
      {"a node name", "x = Mul(1, 1)\ny = Noise()\nx = Add(1, 1)\n",
       "song.dvs:3:1: a node named 'x' is already defined here (first at song.dvs:1:1)"},
      {"a node name within a voice block", "voice v {\n  e = Noise()\n  e = Noise()\n}\n",
       "song.dvs:3:3: a node named 'e' is already defined here (first at song.dvs:2:3)"},
      {"a voice block", "voice v {\n  out = Noise()\n}\nvoice v {\n  out = Noise()\n}\n",
       "song.dvs:4:1: a voice block named 'v' is already defined (first at song.dvs:1:1)"},
      {"a sample slot", "sample 1 gsm 22050 data \"00\"\n\nsample 1 gsm 22050 data \"00\"\n",
       "song.dvs:3:1: sample slot 1 is already filled (first at song.dvs:1:1)"},
      {"a channel's gain", oneManager + "channel 0 gain 0.5\nchannel 0 gain 0.7\n",
       "song.dvs:7:1: the gain of channel 0 is already given (first at song.dvs:6:1)"},
      {"the output", "\noutput 1\noutput 2\n", "song.dvs:3:1: the song's output is already given (first at song.dvs:2:1)"},
      {"a field", "o = Oscillator() saw track sine\n",
       "song.dvs:1:28: the field 'waveform' is already given (first at song.dvs:1:18)"},
      {"an input", "x = Mul(a: 1,\n  a: 2)\n", "song.dvs:2:3: input 'a' is already given (first at song.dvs:1:9)"},
  };
  // Here the whole first line must match, including the "first at" place given for repeated names.
  for (const auto& c : cases) {
    Compiled out = compile(c.source);
    EXPECT_FALSE(out.ok) << c.what;
    ASSERT_FALSE(out.errors.empty()) << c.what;
    EXPECT_EQ(out.errors[0], c.firstError) << c.what;
  }
}

TEST(LangCompile, SampleFromAWavFileIsStoredAsGsmBlocks) {
  test::ScratchDir dir("lang-sample");
  // 700 samples of a mono 16-bit 22050 Hz WAV file: three 65-byte blocks.
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                              1,   0,   1,   0,   0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0,
                              'd', 'a', 't', 'a', 0xB8, 0x05, 0, 0};
  // A saw: (i % 50) × 400 − 10000 climbs from −10000 to 9600 over 50 samples, each written low
  // byte first as WAV stores it.
  for (int i = 0; i < 700; ++i) {
    int16_t s = static_cast<int16_t>((i % 50) * 400 - 10000);
    wav.push_back(static_cast<uint8_t>(s));
    wav.push_back(static_cast<uint8_t>(s >> 8));
  }
  std::ofstream(dir / "saw.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                         static_cast<std::streamsize>(wav.size()));
  // The file name is looked up in the scratch directory, passed as baseDir.
  Compiled out = compile("sample 7 \"saw.wav\"\n", dir.path().string());
  ASSERT_TRUE(out.ok) << out.errors[0];
  const std::vector<uint16_t>& w = out.file.patch;
  // One word past constEnd, because the attachment list holds only its zero count.
  uint32_t record = out.file.indices.constEnd + 1;  // after the empty attachment list
  // The record holds the slot, the rate as two words low first, another 32-bit value, the GSM byte
  // count (700 samples in 320-sample blocks need three blocks of 65 bytes), then the bytes two per
  // word.
  EXPECT_EQ(w[record], 7);
  EXPECT_EQ(w[record + 1] | w[record + 2] << 16, 22050);
  EXPECT_EQ(w[record + 3] | w[record + 4] << 16, 4478);
  EXPECT_EQ(w[record + 5] | w[record + 6] << 16, 3 * 65);
  // 195 bytes round up to 98 words, and one last word, 0xDEAD, ends the patch.
  EXPECT_EQ(w.size(), record + 7 + (3 * 65 + 1) / 2 + 1u);
  EXPECT_EQ(w.back(), 0xDEAD);
}

TEST(LangCompile, NotesFromAMidiFileNamedInTheSource) {
  test::ScratchDir dir("lang-midi");
  // Format 0, 480 ticks per beat, 120 BPM: a half-second c4, then controller 7.
  const std::vector<uint8_t> midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                     'M', 'T', 'r', 'k', 0, 0, 0, 24,
                                     0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                                     0x00, 0x90, 60, 100,
                                     0x83, 0x60, 0x80, 60, 0,
                                     0x00, 0xB0, 7, 90,
                                     0x00, 0xFF, 0x2F, 0x00};
  std::ofstream(dir / "tune.mid", std::ios::binary).write(reinterpret_cast<const char*>(midi.data()),
                                                          static_cast<std::streamsize>(midi.size()));
  // The source's tempo 60 gives way to the file's tempo event 07 A1 20, 500000 microseconds a beat
  // or 120 bpm; the note-off's delta 0x83 0x60 is 3 × 128 + 96 = 480 MIDI ticks, one beat, which
  // at tick 128 lands on 172.
  Compiled out = compile("tempo 60\ntick 128\ntail 1\nmidi \"tune.mid\"\n", dir.path().string());
  // A midi statement beside a notes block must be refused, with the error placed at the midi line.
  Compiled mixed = compile("midi \"tune.mid\"\nnotes 0 { c4 }\n", dir.path().string());
  ASSERT_TRUE(out.ok) << out.errors[0];
  DecodedSong song;
  std::string error;
  ASSERT_TRUE(decodeSongEvents(out.file.song, song, error)) << error;
  std::string lines;
  for (const DecodedEvent& e : song.events) lines += formatSongEvent(e.event) + "\n";
  EXPECT_EQ(lines, "0 0 on 60 100\n172 0 off 60\n172 0 cc 7 90\n");
  EXPECT_EQ(song.header.tempo, 120.0f) << "the tempo comes from the file";
  ASSERT_FALSE(mixed.ok);
  EXPECT_EQ(mixed.errors[0], "song.dvs:1:1: notes come either from the MIDI file or from notes and events blocks, not both");
}

// Random edits of the example songs: whatever the source becomes, the
// compiler answers with a song or with located one-line errors.
TEST(LangCompile, MangledSourcesGiveASongOrLocatedErrors) {
  std::ifstream in(DVZ_SOURCE_DIR "/examples/hello.dvs");
  std::stringstream text;
  text << in.rdbuf();
  const std::string original = text.str();
  const std::string alphabet = "(){}[],:;=.-+*/%<>&|#\"'\n 0123456789.abcxyzEOF\x01\xff";
  // Each error line must be file, line and column followed by one line of text.
  const std::regex located("song\\.dvs:[0-9]+:[0-9]+: [^\n]+");
  // A fixed seed gives the same 2000 mangled sources on every run.
  std::mt19937 random(7);
  int built = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    std::string source = original;
    // One to four edits, each one of: replace a character, erase up to 12, insert up to three
    // copies of one character, or cut the source off there; the alphabet includes a control byte
    // and a byte above 0x7F.
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !source.empty(); ++e) {
      size_t at = random() % source.size();
      switch (random() % 4) {
        case 0: source[at] = alphabet[random() % alphabet.size()]; break;
        case 1: source.erase(at, 1 + random() % 12); break;
        case 2: source.insert(at, 1 + random() % 3, alphabet[random() % alphabet.size()]); break;
        case 3: source.resize(at); break;
      }
    }
    Compiled out = compile(source);
    if (out.ok) {
      ++built;
      continue;
    }
    ASSERT_FALSE(out.errors.empty());
    for (const std::string& line : out.errors) EXPECT_TRUE(std::regex_match(line, located)) << line;
  }
  // Edits that land in comments or numbers still compile, so a run where almost nothing builds
  // points at the compiler rather than at the edits.
  EXPECT_GT(built, 10) << "some edits (in comments, numbers) still build";
}

}  // namespace
}  // namespace dvz
