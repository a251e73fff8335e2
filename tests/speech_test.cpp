// Speech: the markup translation for espeak-ng, what espeak-ng and the
// resampler deliver, the SpeechSample node's contract, and a render run
// in fresh processes (twice, and under strace).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "nodes/samples.h"
#include "platform/speech.h"
#include "tests/engine_rig.h"
#include "tests/run_command.h"
#include "tests/scratch_dir.h"

namespace dvz {
namespace {

// ---------------------------------------------------------------------------
// Markup translation
// ---------------------------------------------------------------------------

SpeechPart words(std::string text, std::string voice = "en-us", int pitch = 50, int rate = 175, int volume = 100) {
  // Expected words part with the settings in force when no tag changes them: voice en-us, pitch
  // 50, rate 175, volume 100; the cases pass only what a tag alters.
  SpeechPart part;
  part.words = std::move(text);
  part.voice = std::move(voice);
  part.pitch = pitch;
  part.rate = rate;
  part.volume = volume;
  return part;
}

// A silence part sets only its length; the check below compares voice, pitch, rate and volume only
// for parts with words, so the defaults left here are never compared.
SpeechPart silence(int milliseconds) {
  SpeechPart part;
  part.silenceMilliseconds = milliseconds;
  return part;
}

// One markup string and the parts translateSpeechMarkup must return for it, in order.
struct MarkupCase {
  const char* markup;
  std::vector<SpeechPart> parts;
};

TEST(SpeechMarkup, TranslatesTagsIntoEspeakSettingsAndNeverIntoWords) {
  // Worked numbers from these expectations: absmiddle 4 gives 70, five pitch units per step from
  // 50; nested middle 2 then 3 gives b at 60 and a at 75, so relative steps add up and the outer
  // pitch comes back after the inner tag closes; absmiddle 40 stops at 100; rate speed 10 and -10
  // stop at 450 and 80.
  const MarkupCase cases[] = {
      {"<lang langid=\"409\">\nhello</lang>", {words("\nhello")}},
      {"<lang langid=\"809\">hello</lang>", {words("hello", "en-gb")}},
      {"<lang langid=\"407\">hallo</lang>", {words("hallo", "de")}},
      {"<lang langid=\"40c\">bonjour</lang>", {words("bonjour", "fr-fr")}},
      {"<lang langid=\"410\">ciao</lang>", {words("ciao", "it")}},
      {"<LANG LANGID='40A'>hola</LANG>", {words("hola", "es")}},
      {"<lang langid=\"419\">da</lang>", {words("da", "ru")}},
      {"<lang langid=\"416\">oi</lang>", {words("oi", "pt-br")}},
      {"<lang langid=\"411\">hai</lang>", {words("hai", "ja")}},
      {"<lang langid=\"0x407;409\">ja</lang>", {words("ja", "de")}},
      {"<lang langid=\"fff\">what</lang>", {words("what")}},  // unknown id: the voice in force
      {"<voice required=\"Gender=Female;Language=407\">ja</voice>", {words("ja", "de")}},
      {"one<silence msec=\"250\"/>two", {words("one"), silence(250), words("two")}},
      {"a<silence msec=\"100000\"/>", {words("a"), silence(maxSilenceMilliseconds)}},
      {"a<silence msec=\"-5\"/>b", {words("ab")}},  // no silence: the tag is dropped
      {"<pitch absmiddle=\"4\">hi</pitch> there", {words("hi", "en-us", 70), words(" there")}},
      {"<pitch middle=\"2\"><pitch middle=\"3\">a</pitch>b</pitch>c",
       {words("a", "en-us", 75), words("b", "en-us", 60), words("c")}},
      {"<pitch absmiddle=\"40\"/>high", {words("high", "en-us", 100)}},
      {"<rate absspeed=\"5\">quick</rate>", {words("quick", "en-us", 50, 303)}},
      {"<rate speed=\"10\"/>fast", {words("fast", "en-us", 50, 450)}},   // 525 is past espeak-ng's top
      {"<rate speed=\"-10\"/>slow", {words("slow", "en-us", 50, 80)}},   // 58 is below its bottom
      {"<volume level=\"40\">soft</volume>", {words("soft", "en-us", 50, 175, 40)}},
      {"<emph>very</emph> good<bookmark mark=\"x\"/>!", {words("very good!")}},
      {"&lt;3 &amp; &#65;&#x42; &nope; &", {words("<3 & AB &nope; &")}},
      {"<?xml version=\"1.0\"?><!-- say nothing -->hi", {words("hi")}},
      {"hello <lang langid=\"409\"", {words("hello ")}},  // a tag that never ends is dropped
      {"caf\xe9 \x80", {words("caf\xc3\xa9 \xe2\x82\xac")}},  // Windows-1252
      {"caf\xc3\xa9", {words("caf\xc3\xa9")}},              // already UTF-8
      {"<lang langid=\"409\">\r\n\r\n</lang>", {}},
      {"", {}},
  };
  // The part count is asserted first so the loop below never indexes past either vector.
  for (const MarkupCase& c : cases) {
    std::vector<SpeechPart> parts = translateSpeechMarkup(c.markup);
    ASSERT_EQ(parts.size(), c.parts.size()) << c.markup;
    for (size_t k = 0; k < parts.size(); ++k) {
      EXPECT_EQ(parts[k].words, c.parts[k].words) << c.markup << " part " << k;
      EXPECT_EQ(parts[k].silenceMilliseconds, c.parts[k].silenceMilliseconds) << c.markup << " part " << k;
      // Silence parts carry no settings worth comparing, so only the words and the silence length
      // are checked for them.
      if (parts[k].words.empty()) continue;
      EXPECT_EQ(parts[k].voice, c.parts[k].voice) << c.markup << " part " << k;
      EXPECT_EQ(parts[k].pitch, c.parts[k].pitch) << c.markup << " part " << k;
      EXPECT_EQ(parts[k].rate, c.parts[k].rate) << c.markup << " part " << k;
      EXPECT_EQ(parts[k].volume, c.parts[k].volume) << c.markup << " part " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// What espeak-ng and the resampler deliver
// ---------------------------------------------------------------------------

double seconds(const std::vector<int16_t>& pcm) { return static_cast<double>(pcm.size()) / speechSampleRate; }

// Each sample is widened to int before abs, so -32768 gives 32768 rather than overflowing int16_t.
int peakOf(const std::vector<int16_t>& pcm) {
  int peak = 0;
  for (int16_t s : pcm) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

// Length of the longest run of samples within ±2 of zero; any louder sample resets the run, so
// clicks inside a pause shorten it.
size_t longestQuietRun(const std::vector<int16_t>& pcm) {
  size_t longest = 0, run = 0;
  for (int16_t s : pcm) {
    run = std::abs(static_cast<int>(s)) <= 2 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// Bounds: 0.25 to 1.2 seconds long, a peak above 3000 but short of full scale, and an RMS above
// 500.
TEST(SpeechSynthesis, AKnownWordHasAPlausibleLengthAndLevel) {
  std::vector<int16_t> hello = speakMarkup("<lang langid=\"409\">hello</lang>");
  EXPECT_GT(seconds(hello), 0.25);
  EXPECT_LT(seconds(hello), 1.2);
  EXPECT_GT(peakOf(hello), 3000);  // clearly audible, not full-scale noise
  EXPECT_LT(peakOf(hello), 32767);
  double energy = 0;
  // Squares are summed in double so products of 16-bit samples cannot overflow.
  for (int16_t s : hello) energy += static_cast<double>(s) * s;
  EXPECT_GT(std::sqrt(energy / static_cast<double>(hello.size())), 500.0);
}

// Both lengths come from one process, which keeps espeak-ng's text-to-text drift small enough for
// a 10% window.
TEST(SpeechSynthesis, TheMarkupIsNotSpokenAsWords) {
  const double plain = seconds(speakMarkup("hello"));
  const double marked = seconds(speakMarkup("<lang langid=\"409\"><pitch middle=\"0\">hello</pitch></lang>"));
  // The same word, as espeak-ng says it from plain text, within the small
  // drift espeak-ng shows from one text to the next in one process.
  EXPECT_NEAR(marked, plain, 0.1 * plain);
  // Reading the tags aloud takes far longer.
  const double tagsRead = seconds(speakMarkup("&lt;lang langid=\"409\"&gt;hello&lt;/lang&gt;"));
  // The entities decode to literal angle brackets, so the tag text becomes words and is spoken; it
  // must take more than twice as long as the bare word.
  EXPECT_GT(tagsRead, 2 * plain);
}

TEST(SpeechSynthesis, ASilenceTagIsSilenceOfThatLength) {
  std::vector<int16_t> withPause = speakMarkup("yes<silence msec=\"600\"/>yes");
  std::vector<int16_t> without = speakMarkup("yes yes");
  // A 600 ms pause must add at least 0.45 s over "yes yes" and contain one quiet run of at least
  // 0.55 s.
  EXPECT_GT(seconds(withPause) - seconds(without), 0.45);
  EXPECT_GE(longestQuietRun(withPause), static_cast<size_t>(0.55 * speechSampleRate));
}

TEST(SpeechSynthesis, TheRateIsMadeByAResamplerNotByRepeatingSamples) {
  std::vector<int16_t> pcm = speakMarkup("shush sister");
  ASSERT_GT(pcm.size(), 8192u);
  // Repeating each 22050 Hz sample would make most pairs equal and mirror
  // the speech above 11025 Hz; a real resampler leaves that band empty.
  size_t equalPairs = 0;
  // Pairs are disjoint, (0,1), (2,3) and so on; sample doubling would make nearly every one equal,
  // while fewer than a quarter of the samples may sit in equal pairs.
  for (size_t k = 0; k + 1 < pcm.size(); k += 2) equalPairs += pcm[k] == pcm[k + 1];
  EXPECT_LT(equalPairs, pcm.size() / 4);

  // Hann-windowed spectra of a few blocks: a real resampler leaves nothing
  // above 12 kHz (about -87 dB here); repeating samples mirrors the speech
  // there (-19 dB), linear interpolation still leaves -29 dB.
  const size_t window = 1024;
  // Skips leading near-silence to the first sample of magnitude 1000 or more, so the blocks hold
  // speech.
  size_t start = 0;
  while (start < pcm.size() && std::abs(static_cast<int>(pcm[start])) < 1000) ++start;
  // Eight whole windows must fit after that start.
  ASSERT_LE(start + 8 * window, pcm.size());
  double low = 0, high = 0;
  // end is fixed once from the first start; the loop then moves start itself one window per block.
  for (size_t end = start + 8 * window; start < end; start += window)
    for (size_t bin = 1; bin < window / 2; ++bin) {
      std::complex<double> sum = 0;
      for (size_t n = 0; n < window; ++n) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(n) / window);
        sum += static_cast<double>(pcm[start + n]) * hann *
               std::polar(1.0, -2 * M_PI * static_cast<double>(bin * n % window) / window);
      }
      // Bin centre in whole hertz, truncated; bins between 10 kHz and 12 kHz count in neither sum.
      const size_t hertz = bin * speechSampleRate / window;
      if (hertz < 10000) low += std::norm(sum);
      if (hertz > 12000) high += std::norm(sum);
    }
  // The band above 12 kHz must hold under a millionth of the energy below 10 kHz, i.e. lie more
  // than 60 dB down.
  EXPECT_LT(high, 1e-6 * low);
}

// Both an empty string and a tag with no words in it give no samples.
TEST(SpeechSynthesis, NothingToSayIsAnEmptySample) {
  EXPECT_TRUE(speakMarkup("").empty());
  EXPECT_TRUE(speakMarkup("<lang langid=\"409\"></lang>").empty());
}

// ---------------------------------------------------------------------------
// The SpeechSample node
// ---------------------------------------------------------------------------

// What the engine's speech service was asked, for the fake below.
struct SpeechCalls {
  int count = 0;
  std::string lastText;
};
// Reset by each SpeechRig after its engine rig is built, so a test counts only the calls its own
// ticks make.
SpeechCalls calls;

// Five samples spanning the int16 range; the node test expects each divided by 32768, so -32768
// becomes exactly -1.0 and 32767 stays just under 1.
std::vector<int16_t> fakeSpeech(std::string_view markup) {
  ++calls.count;
  calls.lastText = std::string(markup);
  return {-32768, 0, 1, 32767, -3};
}

std::vector<int16_t> noSpeech(std::string_view) {
  ++calls.count;
  return {};
}

// One global SpeechSample node holding the given bytes, in an engine rig on a silent song, with
// the speech service swapped for the given function.
struct SpeechRig {
  PatchBuilder builder;
  PatchRef speech;
  std::unique_ptr<test::EngineRig> rig;
  RenderFpMode fpMode;

  SpeechRig(std::vector<uint8_t> text, SpeechFn speak) {
    speech = builder.node(type::SpeechSample, Scope::global);
    builder.attachBytes(speech, std::move(text));
    rig = std::make_unique<test::EngineRig>(builder, test::silentSong(64));
    rig->engine.speak = speak;
    calls = {};
  }
  Node& node() { return *rig->node(speech); }
  // Does not advance sampleCounter; each test sets it before ticking.
  void tick() { node().tick(rig->engine, node()); }
};

TEST(SpeechSampleNode, TheFirstTickSpeaksOnceAndHoldsTheFramesInBothHalves) {
  SpeechRig s({'<', 'a', '>', 'h', 'i', 0}, fakeSpeech);
  Node& node = s.node();
  // Before any tick the flag has all bits zero.
  EXPECT_TRUE(allBitsZero(node.flag));
  s.rig->engine.sampleCounter = 1;
  s.tick();
  // A second tick at sample 1 and 38 later samples must not call the service again: the count
  // stays at one.
  s.tick();  // the same sample again
  for (uint32_t sample = 2; sample < 40; ++sample) {
    s.rig->engine.sampleCounter = sample;
    s.tick();
  }
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.lastText, "<a>hi");
  // The flag and the length are set in both halves of their pairs, and each frame repeats the mono
  // sample in both channels.
  EXPECT_EQ(node.flag[0], 1.0);
  EXPECT_EQ(node.flag[1], 1.0);
  EXPECT_EQ(node.sampleLength[0], 5.0);
  EXPECT_EQ(node.sampleLength[1], 5.0);
  ASSERT_NE(node.sampleData, nullptr);
  const double expected[] = {-1.0, 0.0, 1.0 / 32768, 32767.0 / 32768, -3.0 / 32768};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(node.sampleData[k][0], expected[k]) << k;
    EXPECT_EQ(node.sampleData[k][1], expected[k]) << k;
  }
  EXPECT_TRUE(allBitsZero(node.out)) << "a source writes no signal";
}

TEST(SpeechSampleNode, TheTextEndsAtItsZeroByteOrAtTheEndOfItsBlock) {
  {
    // The text stops at the first zero byte, so "cd" after it is never passed.
    SpeechRig s({'a', 'b', 0, 'c', 'd'}, fakeSpeech);
    s.rig->engine.sampleCounter = 1;
    s.tick();
    EXPECT_EQ(calls.lastText, "ab");
  }
  {
    // No terminating zero: the bytes after the block (here the sample
    // block's end word) are never read as text.
    SpeechRig s({'a', 'b', 'c', 'd'}, fakeSpeech);
    s.rig->engine.sampleCounter = 1;
    s.tick();
    EXPECT_EQ(calls.lastText, "abcd");
  }
}

TEST(SpeechSampleNode, NoSpeechGivesAnEmptySampleAndIsNotTriedAgain) {
  // A null service makes no call; noSpeech is called once; both leave a length of 0, no data, and
  // the flag set to 1 so no later tick asks again.
  for (SpeechFn speak : {SpeechFn{nullptr}, SpeechFn{noSpeech}}) {
    SpeechRig s({'h', 'i', 0}, speak);
    for (uint32_t sample = 1; sample < 20; ++sample) {
      s.rig->engine.sampleCounter = sample;
      s.tick();
    }
    // A null SpeechFn converts to false, so no call is expected for it.
    EXPECT_EQ(calls.count, speak ? 1 : 0);
    EXPECT_EQ(s.node().sampleLength[0], 0.0);
    EXPECT_EQ(s.node().sampleLength[1], 0.0);
    EXPECT_EQ(s.node().sampleData, nullptr);
    EXPECT_EQ(s.node().flag[0], 1.0);
  }
}

// ---------------------------------------------------------------------------
// Fresh processes
// ---------------------------------------------------------------------------

const std::string speechCheck = std::string(DVZ_BINARY_DIR) + "/tests/duvidize_speech_check";
// Single quotes let the shell pass the double quotes and the two real newlines through as one
// argument.
const char* const spokenWord = "'<lang langid=\"409\">\n\nhello</lang>'";

TEST(SpeechRender, AFreshProcessRendersTheSameSpeechEveryTime) {
  test::ScratchDir dir("speech");
  // Two separate processes; each prints the frame count and the FNV-1a hash of the frames, so
  // equal output means the same samples were rendered.
  test::CommandResult first = test::runCommand(speechCheck + " " + spokenWord, dir.file("err1"));
  test::CommandResult second = test::runCommand(speechCheck + " " + spokenWord, dir.file("err2"));
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(first.out, second.out);
  unsigned long frames = 0;
  // Reads the frame count from the start of the check program's output line.
  ASSERT_EQ(std::sscanf(first.out.c_str(), "frames %lu", &frames), 1) << first.out;
  EXPECT_GT(frames, 0.25 * speechSampleRate);
  EXPECT_TRUE(first.err.empty()) << first.err;
}

// The player renders a song whose output pulls a speech node (the speech
// itself is silent there: only a sampler would play it).
TEST(SpeechRender, SpeakingOpensNoSoundServerAndNothingInTheHomeDirectory) {
  // The test needs strace on the PATH; without it the test is skipped rather than failed.
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  test::ScratchDir dir("speech-strace");
  {
    std::ofstream song(dir.file("talk.dvs"));
    // Mul(word, 0) keeps the speech out of the mix while the output still pulls the node, so it
    // still speaks.
    song << "length 4410\nword = SpeechSample() text '<lang langid=\"409\">\\n\\nhello</lang>'\n"
         << "output Add(master, Mul(word, 0))\n";
  }
  const std::string bin = DVZ_BINARY_DIR;
  // Paths are single-quoted because the command goes through the shell.
  test::CommandResult built = test::runCommand(
      bin + "/tools/duvidize-song build '" + dir.file("talk.dvs") + "' -o '" + dir.file("talk.dvz") + "'", dir.file("err"));
  ASSERT_EQ(built.status, 0) << built.err;

  // Both the check program and the real player must pass the same trace checks.
  const std::string programs[] = {
      speechCheck + " " + spokenWord,
      bin + "/player/duvidize --render-only --song '" + dir.file("talk.dvz") + "' -o '" + dir.file("talk.wav") + "'",
  };
  for (const std::string& program : programs) {
    const std::string trace = dir.file("trace");
    // LeakSanitizer cannot run under ptrace; the sanitizer build checks
    // leaks everywhere else.
    test::CommandResult run =
        test::runCommand("HOME='" + dir.path().string() + "' ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e " +
                             "trace=%file,%network -o '" + trace + "' " + program,
                         dir.file("err"));
    ASSERT_EQ(run.status, 0) << program << "\n" << run.err;
    std::ifstream in(trace);
    std::string line;
    int lines = 0, espeakData = 0;
    while (std::getline(in, line)) {
      ++lines;
      // Counts opens of espeak-ng's phoneme table, so a run that never spoke cannot pass on an
      // empty trace.
      espeakData += line.find("espeak-ng-data/phontab") != std::string::npos;
      // Any socket or connect call fails the test, which catches a connection to a sound server.
      EXPECT_EQ(line.find("connect("), std::string::npos) << program << "\n" << line;
      EXPECT_EQ(line.find("socket("), std::string::npos) << program << "\n" << line;
      // The scratch directory is HOME; only the song's own files are in it.
      if (line.find(dir.path().string()) != std::string::npos) {
        EXPECT_NE(line.find("talk."), std::string::npos) << program << "\n" << line;
      }
    }
    EXPECT_GT(espeakData, 0) << program << ": espeak-ng was not reached";
  }
}

}  // namespace
}  // namespace dvz
