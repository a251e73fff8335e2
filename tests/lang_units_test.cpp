// Musical units on node inputs: a value written in Hz, ms, beats, st, cents
// or dB sounds as written when rendered, wrong units are errors at the
// number, and disasm writes units back only where they rebuild the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/validate.h"
#include "platform/gsm_codec.h"
#include "song/song_file.h"
#include "tools/lang/song_language.h"

namespace dvz {
namespace {

struct Built {
  bool ok;
  SongFile file;
  std::vector<std::string> errors;
};

// Compiles under the file name "song.dvs" with directory "." and default options, so every error
// the tests expect begins "song.dvs:line:column:".
Built build(const std::string& source) {
  Built b;
  b.ok = compileSongSource(source, "song.dvs", ".", CompileOptions{}, b.file, b.errors);
  return b;
}

// One held note (a4) through a voice whose sound is `signal`; the left channel.
std::vector<float> renderVoice(const std::string& signal, const std::string& envelope = "Envelope(sustain: 1)",
                               const std::string& prelude = "") {
  // The prelude comes first so that statements such as a sample slot stand before the tempo and
  // voice. Tempo 120 makes one beat half a second, which the beat cases below rely on. The voice
  // is fixed except for its envelope and sound, and it plays a single a4 on channel 0.
  const std::string source = prelude + "tempo 120\ntail 0\nvoice v {\n  env = " + envelope + "\n  sound = " + signal +
                             "\n  out = VoiceOut(sound, env, FlagProbe(env))\n}\nm = VoiceManager(v)\nchannel 0: m\n"
                             "notes 0 { a4:6 }\n";
  Built b = build(source);
  // On a failed build the first compile error is shown, and an empty vector is returned. The
  // measuring helpers turn an empty render into 0 or -1, so the case fails its own expectation
  // instead of reading out of range.
  EXPECT_TRUE(b.ok) << signal << ": " << (b.errors.empty() ? "" : b.errors[0]);
  if (!b.ok) return {};
  EXPECT_TRUE(validatePatch(b.file.patch, b.file.indices).empty());
  Engine engine;
  synthInit(engine, b.file.song, b.file.patch, b.file.indices);
  // The buffer holds interleaved stereo, so it is twice the rendered frame count; only the even
  // indices (the left channel) are kept below.
  std::vector<float> frames(renderedFrameCount(readSongHeader(b.file.song)) * 2);
  renderThread(engine, frames.data());
  std::vector<float> left;
  for (size_t i = 0; i < frames.size(); i += 2) left.push_back(frames[i]);
  return left;
}

// Cycles per second from rising zero crossings over two seconds, from a
// tenth of a second into the note.
double measuredHertz(const std::vector<float>& left) {
  // 4410 and 88200 assume 44100 frames a second: the count starts 0.1 s into the render and runs
  // for exactly two seconds.
  const size_t from = 4410, to = from + 2 * 44100;
  // A render shorter than the window yields 0 Hz, which fails any case that expects a tone.
  if (left.size() < to) return 0;
  int rising = 0;
  // A rising crossing is a negative sample followed by a non-negative one; the bool adds as 0 or
  // 1.
  for (size_t i = from + 1; i < to; ++i) rising += left[i - 1] < 0 && left[i] >= 0;
  // Dividing by the two-second window gives cycles per second, e.g. 880 crossings give 440 Hz. The
  // resolution is half a hertz, which the 1.0 Hz tolerance below covers.
  return rising / 2.0;
}

TEST(LangUnits, FrequenciesAndPitchesSoundAsWritten) {
  struct Case {
    const char* signal;
    double hertz;
  } cases[] = {
      {"Oscillator(frequency: 440 Hz, shape: 1) sine", 440},
      {"Oscillator(frequency: 1.5kHz) pulse", 1500},
      {"Oscillator(frequency: 2.5 ms) pulse", 400},  // a time on a frequency is its period
      {"Oscillator(frequency: [440 Hz, 442 Hz]) saw", 440},
      {"Oscillator() pulse track", 440},
      {"Oscillator(transpose: 12 st) pulse track", 880},
      {"Oscillator(transpose: -12 semitones) pulse track", 220},
      {"Oscillator(transpose: 7 st) pulse track", 440 * std::exp2(7 / 12.0)},
      {"Oscillator(fine: 1200 cents) pulse track", 880},
      {"Oscillator(transpose: 12 st, fine: -1200 cents) pulse track", 440},
      {"Lfo(rate: 20 Hz) bipolar", 20},
      {"Lfo(rate: 0.125 beats) bipolar sync", 16},  // tempo 120: two beats a second
      {"Lfo(rate: 2 s) bipolar sync", 0.5},
  };
  for (const Case& c : cases) EXPECT_NEAR(measuredHertz(renderVoice(c.signal)), c.hertz, 1.0) << c.signal;
}

// Frames from the first sound to the top of the attack.
int attackFrames(const std::vector<float>& left) {
  if (left.empty()) return 0;
  // Leading exact zeros are skipped, so the count starts at the first audible frame.
  size_t start = 0;
  while (start < left.size() && left[start] == 0) ++start;
  // The top is the largest sample over the whole render, taken as the end of the attack.
  const float top = *std::max_element(left.begin(), left.end());
  size_t end = start;
  while (end < left.size() && left[end] < top) ++end;
  // The +1 counts both the first frame and the top frame, so a 10 ms attack at 44100 frames a
  // second comes to 441.
  return static_cast<int>(end - start) + 1;
}

// A constant 1 through each envelope shows the attack length in frames: 10 ms is 441, and 0.25 s
// is 11025. At tempo 120, 0.5 beats is also 0.25 s.
TEST(LangUnits, EnvelopeStagesTakeTheirTimeInSamples) {
  struct Case {
    const char* envelope;
    int frames;
  } cases[] = {
      {"Envelope(attack: 10 ms, sustain: 1)", 441},
      {"Envelope(attack: 0.25 s, sustain: 1)", 11025},
      {"Envelope(attack: 0.5 beats, sustain: 1)", 11025},  // tempo 120
      {"Envelope(attack: 1000 ms, sustain: 0 dB, gain: -6.0206 dB) logGain", 44100},
  };
  for (const Case& c : cases) EXPECT_NEAR(attackFrames(renderVoice("Add(1, 0)", c.envelope)), c.frames, 1) << c.envelope;
}

// -6.0206 dB is an amplitude of 0.5. In the second case the gain is +6.0206 dB (2) and the sustain
// is -12.0412 dB (0.25), and their product is 0.5.
TEST(LangUnits, LevelsInDecibels) {
  // A constant voice held past its decay stands at the envelope's gain
  // times the sustain.
  struct Case {
    const char* envelope;
    double level;
  } cases[] = {
      {"Envelope(sustain: -6.0206 dB)", 0.5},
      {"Envelope(gain: 6.0206 dB, sustain: -12.0412 dB)", 0.5},
      {"Envelope(gain: -6.0206 dB) logGain", 0.5},
      {"Envelope(gain: 0 dB) logGain", 1.0},
  };
  for (const Case& c : cases) {
    std::vector<float> left = renderVoice("Add(1, 0)", c.envelope);
    // Frame 88200 is two seconds in, after the decay. The assert stops the case before it indexes
    // past a short render.
    ASSERT_GT(left.size(), 88200u) << c.envelope;
    EXPECT_NEAR(left[88200], c.level, 1e-4) << c.envelope;
  }
}

// The largest magnitude over the second second of the note, when any
// filter has long settled.
double settledPeak(const std::vector<float>& left) {
  // The window covers frames 44100 to 88199, the render's second second; a shorter render gives 0.
  if (left.size() < 2 * 44100) return 0;
  double peak = 0;
  for (size_t i = 44100; i < 2 * 44100; ++i) peak = std::max(peak, std::fabs(static_cast<double>(left[i])));
  return peak;
}

// The filtered peaks are divided by the dry tone's settled peak, so the oscillator's own level
// cancels out. A 1 ms cutoff is a period, so it means 1 kHz. A 2 kHz low-pass lets a 1 kHz tone
// through at about 0.97.
TEST(LangUnits, FilterCutoffsInHertzSitWhereWritten) {
  // A 1 kHz sine through filters set to 1 kHz: a Butterworth low-pass
  // (Q 0.71, resonance -0.05) is 3 dB down at its cutoff, an Svf band-pass
  // with resonance 0.9 peaks there at ten times the input. A cutoff off by
  // a few per cent moves these well outside the tolerance.
  const std::string tone = "Oscillator(frequency: 1 kHz, shape: 1) sine";
  const double dry = settledPeak(renderVoice(tone));
  // A dry peak above 0.5 keeps the ratios below meaningful; a silent render would otherwise divide
  // by zero.
  ASSERT_GT(dry, 0.5);
  struct Case {
    std::string filter;
    double gain;
  } cases[] = {
      {"Biquad(" + tone + ", cutoff: 1 kHz, resonance: -0.05) lowpass", std::sqrt(0.5)},
      {"Biquad(" + tone + ", cutoff: 1 ms, resonance: -0.05) lowpass square", std::sqrt(0.5)},
      {"Biquad(" + tone + ", cutoff: 2 kHz, resonance: -0.05) lowpass", 0.97},
      {"Svf(" + tone + ", cutoff: 1000 Hz, resonance: 0.9) bandpass", 10},
      {"Svf(" + tone + ", cutoff: 1 kHz, resonance: 0.9) bandpass square", 10},
  };
  // The tolerance is three per cent of each expected gain, so the band-pass's 10 may lie between
  // 9.7 and 10.3.
  for (const Case& c : cases) EXPECT_NEAR(settledPeak(renderVoice(c.filter)) / dry, c.gain, 0.03 * c.gain) << c.filter;
}

// The first frame that is not silent.
long firstSound(const std::vector<float>& left) {
  const auto at = std::find_if(left.begin(), left.end(), [](float v) { return v != 0; });
  // -1 means the whole render was silent.
  return at == left.end() ? -1 : at - left.begin();
}

// The undelayed step's first sound is the baseline, so the fixed latency of the voice drops out of
// every case. At tempo 120, 0.25 beats is 125 ms, which is 5512.5 samples; the case expects 5512,
// with one frame of tolerance.
TEST(LangUnits, DelayTimesInEveryModeThatTakesTime) {
  // A step from the note's start, delayed: a delay of D samples moves it by
  // D - 1 frames (the line is read before it is written).
  const long start = firstSound(renderVoice("Add(1, 0)"));
  ASSERT_GE(start, 0);
  struct Case {
    const char* signal;
    long samples;
  } cases[] = {
      {"Delay(Add(1, 0), time: 10 ms) samples", 441},
      {"Delay(Add(1, 0), time: 10 ms) short", 441},
      {"Delay(Add(1, 0), time: 10 ms) medium", 441},
      {"Delay(Add(1, 0), time: 250 ms) long", 11025},
      {"Delay(Add(1, 0), time: 0.25 beats) tempo", 5512},  // tempo 120
      {"Delay(Add(1, 0), time: 125 ms) tempo", 5512},
      {"DelayAllpass(Add(1, 0), time: 0.1 s) samples", 4410},
      {"FeedbackDelay(Add(1, 0), time: 10 ms, feedback: -60 dB, mix: 1) medium", 441},
  };
  // By the rule above, the expected shift is samples - 1, give or take one frame.
  for (const Case& c : cases) EXPECT_NEAR(firstSound(renderVoice(c.signal)) - start, c.samples - 1, 1) << c.signal;
}

TEST(LangUnits, FollowerTimesCloseNinetyNinePercentOfTheWay) {
  // A step of 1 followed from 0 reaches 0.99 after the attack time.
  struct Case {
    const char* signal;
    long samples;
  } cases[] = {
      {"EnvelopeFollower(Add(1, 0), attack: 10 ms)", 441},
      {"EnvelopeFollower(Add(1, 0), attack: 0.25 s)", 11025},
  };
  // Each follower's own first sound is the start, so only its rise time is measured.
  for (const Case& c : cases) {
    const std::vector<float> left = renderVoice(c.signal);
    const long start = firstSound(left);
    ASSERT_GE(start, 0) << c.signal;
    long reached = start;
    while (reached < static_cast<long>(left.size()) && left[reached] < 0.99f) ++reached;
    // Two samples of tolerance: 10 ms should come to 441 and 0.25 s to 11025.
    EXPECT_NEAR(reached - start, c.samples, 2) << c.signal;
  }
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string text;
  // Each byte becomes two lower-case digits, high nibble first; for example 0x3a gives "3a".
  for (uint8_t b : bytes) text += {digits[b >> 4], digits[b & 15]};
  return text;
}

TEST(LangUnits, SamplerPitchInSemitonesChangesTheSpeed) {
  // Half a second of a loud 200 Hz tone in slot 0: played 12 st up it ends
  // twice as soon, 12 st down twice as late.
  std::vector<int16_t> tone(22050);
  // 22050 samples at 44100 make the half second, at about 61% of the int16 range.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 200 * i / 44100.0));
  // The sample statement goes in the prelude so that it precedes the voice that plays slot 0.
  const std::string prelude = "sample 0 gsm 44100 data (\"" + hexBytes(encodeGsm610(tone)) + "\")\n";
  // The length of a playback runs from its first non-zero frame to its last frame louder than
  // 1e-3.
  auto length = [&](const char* pitch) {
    const std::vector<float> left = renderVoice(std::string("Sampler(pitch: ") + pitch + ") slot 0",
                                                "Envelope(sustain: 1)", prelude);
    const auto last = std::find_if(left.rbegin(), left.rend(), [](float v) { return std::fabs(v) > 1e-3f; });
    // rend() - last is one past the index of the last loud frame, so the difference counts frames
    // inclusively.
    return static_cast<double>(left.rend() - last) - firstSound(left);
  };
  const double recorded = length("0 st");
  // The unshifted playback must span most of the 22050 recorded samples before the ratios mean
  // anything.
  ASSERT_GT(recorded, 20000);
  EXPECT_NEAR(length("12 st") / recorded, 0.5, 0.01);
  EXPECT_NEAR(length("-12 st") / recorded, 2, 0.02);
  // 700 cents is 7 semitones up, so the playback lasts 2^(-7/12) of the recording, about 0.667.
  EXPECT_NEAR(length("700 cents") / recorded, std::exp2(-7 / 12.0), 0.01);
}

TEST(LangUnits, WrongUnitsAreErrorsAtTheNumber) {
  const std::string voice = "voice v {\n  out = VoiceOut(Oscillator(), 1, 1)\n}\n";
  struct Case {
    std::string source;
    const char* error;
  } cases[] = {
      {"x = Oscillator(shape: 1 ms)\n", "song.dvs:1:23: shape of Oscillator has no unit"},
      {"x = Envelope(attack: 440 Hz)\n", "song.dvs:1:22: attack of Envelope takes ms, s or beats, not Hz"},
      {"x = Oscillator(gain: 3 st)\n", "song.dvs:1:22: gain of Oscillator takes dB, not st"},
      {"x = Oscillator(frequency: [440 Hz, 3 dB])\n",
       "song.dvs:1:36: frequency of Oscillator takes Hz, kHz or a period in ms, s or beats, not dB"},
      {"x = Envelope(attack: 0 ms)\n",
       "song.dvs:1:22: attack of Envelope cannot be 0 ms; it takes one sample (0.0227 ms) or longer"},
      {"x = Lfo(rate: -2 Hz)\n",
       "song.dvs:1:15: rate of Lfo cannot be -2 Hz; it takes 0 Hz or more, or a positive period"},
      {voice + "m = VoiceManager(v, glide: 100 ms)\n",
       "song.dvs:4:28: glide of VoiceManager cannot be 100 ms; it takes a length of the beat table: 1/32"},
      {voice + "m = VoiceManager(v)\nchannel 0 gain -3 dB: m\n",
       "song.dvs:5:16: a channel gain takes a plain number, not dB"},
      {"midi \"x.mid\"\nx = Envelope(attack: 1 beat)\n",
       "song.dvs:2:22: beats follow the song's tempo statement, which this song does not use; write ms or s"},
      {"x = Oscillator(frequency: 440Hzz)\n",
       "song.dvs:1:27: unknown unit 'Hzz' after 440; the units are Hz, kHz, ms, s, beat, beats, st, semitone, "
       "semitones, cent, cents, dB"},
      {"x = Envelope(attack: 10 mss)\n", "song.dvs:1:22: unknown unit 'mss' after 10; the units are Hz, kHz"},
      {"x = Oscillator(frequency: [440 Hz, -3 hz])\n", "song.dvs:1:37: unknown unit 'hz' after -3;"},
      {"x = Mul(1, 1/0)\n", "song.dvs:1:14: expected a non-zero divisor"},
      {"x = Oscillator(0.5 sine)\n",
       "song.dvs:1:16: unknown unit 'sine' after 0.5; the units are Hz, kHz, ms, s, beat, beats, st, semitone, "
       "semitones, cent, cents, dB (or a ',' or ')' is missing before 'sine')"},
      {"x = Biquad(0, cutoff: 30 kHz)\n",
       "song.dvs:1:23: cutoff of Biquad cannot be 30 kHz; it takes above 0 Hz up to 21998 Hz"},
      {"x = Delay(0, time: 10 ms) pitch\n",
       "song.dvs:1:20: time of Delay cannot be 10 ms; it takes no time in this mode, which follows the note"},
      {"x = Delay(0, time: 100 ms)\n",
       "song.dvs:1:20: time of Delay cannot be 100 ms; it takes a length of the beat table: 1/32"},
      {"x = Delay(0, time: 5 s) samples\n",
       "song.dvs:1:20: time of Delay cannot be 5 s; it takes 4 samples (0.0907 ms) to 176399 samples"},
      {"x = EnvelopeFollower(0, attack: 0.1 ms)\n",
       "song.dvs:1:33: attack of EnvelopeFollower cannot be 0.1 ms; it takes 0.128 ms or longer"},
      {"x = Svf(0, resonance: 3 dB)\n", "song.dvs:1:23: resonance of Svf has no unit"},
      {"x = DcBlocker(0, radius: 0 Hz)\n",
       "song.dvs:1:26: radius of DcBlocker cannot be 0 Hz; it takes 0.369 Hz or more"},
  };
  for (const Case& c : cases) {
    Built b = build(c.source);
    EXPECT_FALSE(b.ok) << c.source;
    ASSERT_FALSE(b.errors.empty()) << c.source;
    // Only a prefix of the first error is compared, so cases may give just the start of a long
    // message.
    EXPECT_EQ(b.errors[0].substr(0, std::string(c.error).size()), c.error) << c.source;
  }
}

// Each pair must compile to identical patch bytes. The plain numbers show the stored encoding: 12
// st and 1200 cents both store 0.09375, and -12 st stores -0.09375. Units equal to a default, such
// as 0 dB gain, build the same bytes as leaving the input out.
TEST(LangUnits, UnitsAndPlainNumbersBuildTheSameBytes) {
  const std::string voice = "voice v {\n  out = VoiceOut(Oscillator(), 1, 1)\n}\n";
  struct Case {
    std::string withUnits, plain;
  } cases[] = {
      {"x = Oscillator(frequency: 22050 Hz, transpose: 12 st, fine: 64 cents)\n",
       "x = Oscillator(frequency: 1, transpose: 0.09375, fine: 0.5)\n"},
      {"x = Oscillator(gain: 0 dB)\n", "x = Oscillator()\n"},
      {"x = Lfo(rate: 1 beat) sync\n", "x = Lfo(rate: 0.5) sync\n"},
      {"x = Lfo(rate: 0.5 beats) sync\n", "x = Lfo(rate: 0.59375) sync\n"},
      {voice + "m = VoiceManager(v, transpose: -12 st, glide: 0.5 beats)\n",
       voice + "m = VoiceManager(v, transpose: -0.09375, glide: 0.375)\n"},
      {voice + "m = VoiceManager(v, glide: 250 ms)\n", voice + "m = VoiceManager(v, glide: 0.375)\n"},
      {"x = Biquad(0, cutoff: 21.533203125 Hz, shelf: 0 dB) highshelf\n", "x = Biquad(0, cutoff: 0) highshelf\n"},
      {"x = Biquad(0, cutoff: 5512.5 Hz) square\n", "x = Biquad(0, cutoff: 0.5) square\n"},
      {"x = Biquad(0, cutoff: 11025 Hz, shelf: 6.0206 dB) lowshelf\n",
       "x = Biquad(0, cutoff: 0.9, shelf: 0.796875) lowshelf\n"},
      {"x = Equalizer(0, band1: 0 dB, band2: -6.0206 dB)\n", "x = Equalizer(0, band2: 0.703125)\n"},
      {"x = Compressor(0, 0, threshold: -12.0412 dB, attack: 0 ms)\n", "x = Compressor(0, 0, threshold: 0.65625)\n"},
      {"x = Delay(0, time: 1 beat)\n", "x = Delay(0, time: 0.46875)\n"},
      {"x = Delay(0, time: 0.03125 beats)\n", "x = Delay(0, time: 0)\n"},
      {"x = Delay(0, time: 1 s) long\n", "x = Delay(0, time: 0.5) long\n"},
      {"x = DelayAllpass(0, time: 100 ms) samples\n", "x = DelayAllpass(0, time: 4410) samples\n"},
      {"x = FeedbackDelay(0, time: 2 beats, feedback: 0 dB) tempo\n",
       "x = FeedbackDelay(0, time: 0.5625, feedback: 1)\n"},
      {"x = Sampler(pitch: -12 st) slot 0\n", "x = Sampler(pitch: -0.09375) slot 0\n"},
      {"x = SampleWavetable(pitch: 1200 cents, sizes: 0.5, counts: 0.5)\n",
       "x = SampleWavetable(pitch: 0.09375, sizes: 0.5, counts: 0.5)\n"},
      {"x = Formant(0, gain: -6.0206 dB)\nc = Clip(x, limit: 0 dB)\n", "x = Formant(0, gain: 0.5)\nc = Clip(x)\n"},
      {"x = Reverb(0, gain: -18.0618 dB)\n", "x = Reverb(0)\n"},
      {"x = OnePole(0, pole: 0 Hz)\n", "x = OnePole(0, pole: 1)\n"},
      // Fractions, with a unit or without: a third of a beat is index 10 of the table.
      {"x = Delay(0, time: 1/3 beat)\ny = Mul(x, [1/4, -3/4])\n", "x = Delay(0, time: 0.3125)\ny = Mul(x, [0.25, -0.75])\n"},
  };
  for (const Case& c : cases) {
    // Both spellings must build before their patches are compared, and a failing unit spelling
    // shows its first error.
    Built a = build(c.withUnits), b = build(c.plain);
    ASSERT_TRUE(a.ok) << c.withUnits << (a.errors.empty() ? "" : a.errors[0]);
    ASSERT_TRUE(b.ok) << c.plain;
    EXPECT_EQ(a.file.patch, b.file.patch) << c.withUnits;
  }
}

// Values that a unit can express exactly are written back with it. Otherwise the plain number is
// written, with the unit reading after '#', as in gain 0.3 with "# gain -10.4576 dB", or -6 dB
// written as 0.5011872.
TEST(LangUnits, DisasmWritesUnitsBackWhereTheyRebuildTheBytes) {
  const std::string source =
      "x = Oscillator(frequency: 440 Hz, transpose: 7 st, fine: -5 cents, gain: 0.3) saw\n"
      "e = Envelope(attack: 10 ms, decay: 0.123, sustain: -6 dB, release: 0.05)\n"
      "l = Lfo(rate: 2 beats, amount: [-6 dB, 0.3]) sync\n"
      "d = Delay(x, time: 0.75 beats) tempo\n"
      "f = Biquad(d, cutoff: 0.6, shelf: 3 dB) lowshelf\n"
      "c = Compressor(f, f, release: 300 ms)\n"
      "output Sum(c, e, l)\n";
  Built b = build(source);
  ASSERT_TRUE(b.ok) << b.errors[0];
  // Each expected piece is searched for anywhere in the text, so only these fragments of the
  // disassembly are pinned.
  const std::string text = disassembleSong(b.file);
  for (const char* expected : {
           "(frequency: 440 Hz, transpose: 7 st, fine: -5 cents, gain: 0.3) saw  # gain -10.4576 dB\n",
           "(attack: 10 ms, decay: 0.123, sustain: -6 dB, release: 0.05)  # decay 17.6769 ms, release 1.20857 ms\n",
           "(rate: 2 beats, amount: [0.5011872, 0.3]) sine sync  # amount [-6 dB, -10.4576 dB]\n",
           "(signal: oscillator1, time: 0.75 beats) tempo\n",
           "(signal: delay1, cutoff: 0.6, shelf: 3 dB) lowshelf  # cutoff 1378.13 Hz\n",
           "release: 300 ms)\n",
       })
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nnot in:\n" << text;
  // Compiling the disassembly again must rebuild the same patch bytes, so a text that reads right
  // but encodes differently fails here.
  Built again = build(text);
  ASSERT_TRUE(again.ok) << again.errors[0];
  EXPECT_EQ(again.file.patch, b.file.patch);
}

}  // namespace
}  // namespace dvz
