// Songs written as the guide writes them sound as the guide says: the bare
// waveform words, and pitch bend reaching a voice manager's transpose.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/guide_renders.h"

namespace dvz {
namespace {

// Amplitude of the component at hz in samples [from, from + count), through
// a Hann window (1 for a full-scale sine on a whole number of cycles).
double amplitudeAt(const std::vector<float>& x, size_t from, size_t count, double hz) {
  double re = 0, im = 0;
  for (size_t n = 0; n < count; ++n) {
    const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / count);
    const double angle = 2 * std::numbers::pi * hz * n / 44100.0;
    re += window * x[from + n] * std::cos(angle);
    im += window * x[from + n] * std::sin(angle);
  }
  return 4 * std::hypot(re, im) / count;
}

// Frequency from the first and last upward zero crossings in the window,
// each placed between its two samples.
double frequencyOver(const std::vector<float>& x, size_t from, size_t count) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t n = from + 1; n < from + count; ++n) {
    if (!(x[n - 1] < 0 && x[n] >= 0)) continue;
    const double at = (n - 1) + x[n - 1] / (x[n - 1] - x[n]);
    if (first < 0) first = at;
    last = at;
    ++crossings;
  }
  return crossings < 2 ? 0 : (crossings - 1) * 44100.0 / (last - first);
}

TEST(GuideSounds, BareWaveformWordsSoundLikeTheirNames) {
  // a4 held for a second; the harmonics of each waveform at 440 Hz, read
  // over 4410 samples (44 whole cycles) after the note has settled.
  struct Case {
    const char* oscillator;
    double fundamental;   // amplitude at 440 Hz
    double second;        // at 880 Hz
    double third;         // at 1320 Hz
  };
  const Case cases[] = {
      {"Oscillator() sine track", 1.0, 0.0, 0.0},
      {"Oscillator() pulse track", 4 / std::numbers::pi, 0.0, 4 / (3 * std::numbers::pi)},
      {"Oscillator() saw track", 2 / std::numbers::pi, 1 / std::numbers::pi, 2 / (3 * std::numbers::pi)},
      // Two triangles summed: twice the amplitude of one.
      {"Oscillator() triangle track", 2 * 8 / (std::numbers::pi * std::numbers::pi), 0.0,
       2 * 8 / (9 * std::numbers::pi * std::numbers::pi)},
  };
  for (const Case& c : cases) {
    const std::string source = std::string("voice v {\n  env = Envelope()\n  osc = ") + c.oscillator +
                               "\n  out = VoiceOut(osc, env, FlagProbe(env))\n}\nm = VoiceManager(v)\nchannel 0: m\n"
                               "notes 0 { a4:2 }\n";
    const std::vector<float> out = renderedLeft(source, "waveform");
    ASSERT_GT(out.size(), 22050u + 4410u);
    // Naive waveforms alias a little, and the tracked pitch is 440 Hz only
    // to within the engine's approximations: a tolerance of 0.03 of full scale.
    EXPECT_NEAR(amplitudeAt(out, 22050, 4410, 440), c.fundamental, 0.03) << c.oscillator;
    EXPECT_NEAR(amplitudeAt(out, 22050, 4410, 880), c.second, 0.03) << c.oscillator;
    EXPECT_NEAR(amplitudeAt(out, 22050, 4410, 1320), c.third, 0.03) << c.oscillator;
  }
}

TEST(GuideSounds, PitchBendMovesTheVoiceManagersPitch) {
  const std::string source = guideExample("Pitch bend");
  ASSERT_NE(source, "") << "the example is not in the guide";
  const std::vector<float> out = renderedLeft(source, "bend");
  // 120 beats per minute: the bend to 127 comes at beat 1 (22050 samples),
  // 63/64 of the way to +2 semitones; back to 0 at beat 2, then to -2 at beat 3.
  ASSERT_GT(out.size(), 4 * 22050u);
  const double before = frequencyOver(out, 4410, 11025);
  const double up = frequencyOver(out, 22050 + 4410, 11025);
  const double centre = frequencyOver(out, 2 * 22050 + 4410, 11025);
  const double down = frequencyOver(out, 3 * 22050 + 4410, 11025);
  EXPECT_NEAR(before, 440, 1);
  EXPECT_NEAR(up / before, std::exp2(2 * 63.0 / 64 / 12), 0.002);
  EXPECT_NEAR(centre / before, 1, 0.002);
  EXPECT_NEAR(down / before, std::exp2(-2.0 / 12), 0.002);
}

}  // namespace
}  // namespace dvz
