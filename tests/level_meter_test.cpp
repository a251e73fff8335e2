// The levels reported after a render: peak, samples beyond full scale and
// DC offset, over small frame sets whose figures are known.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/level_meter.h"

namespace dvz {
namespace {

// Interleaved stereo from one function per channel.
template <typename Left, typename Right>
std::vector<float> stereo(size_t frames, Left left, Right right) {
  // Each frame pushes the left sample and then the right one, giving the interleaved layout the
  // meter reads.
  std::vector<float> out;
  for (size_t i = 0; i < frames; ++i) {
    out.push_back(left(i));
    out.push_back(right(i));
  }
  return out;
}

TEST(LevelMeter, MeasuresKnownSignals) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Ten whole periods of 100 frames: the peak falls on a sample, the mean is 0.
  auto sine = [](float gain) {
    return [gain](size_t i) { return gain * static_cast<float>(std::sin(2 * std::numbers::pi * static_cast<double>(i) / 100)); };
  };
  const struct {
    const char* what;
    std::vector<float> frames;
    float peak[2];  // as the samples hold it
    // Only samples strictly above full scale count as beyond, so exactly 1.0 is not beyond but the
    // next float up is.
    uint64_t beyond[2];
    // In the NaN case the left offset is 0.5 over all four frames, 0.125: non-finite samples add
    // nothing to the sum but still count as frames.
    double dc[2];
    const char* line;
  } cases[] = {
      {"silence", std::vector<float>(200, 0.0f), {0, 0}, {0, 0}, {0, 0},
       "peak -inf dBFS (silence), 0 samples beyond full scale, DC offset 0.00000 left / 0.00000 right"},
      {"sine at half and quarter scale", stereo(1000, sine(0.5f), sine(0.25f)), {0.5, 0.25}, {0, 0}, {0, 0},
       "peak -6.0 dBFS (0.50) on the left channel, 0 samples beyond full scale, DC offset 0.00000 left / 0.00000 right"},
      {"square at 1.5 clipped on the left, at exactly full scale on the right",
       stereo(200, [](size_t i) { return i / 50 % 2 ? -1.5f : 1.5f; }, [](size_t i) { return i / 50 % 2 ? -1.0f : 1.0f; }),
       {1.5, 1.0}, {200, 0}, {0, 0},
       "peak 3.5 dBFS (1.50) on the left channel, 200 samples beyond full scale, DC offset 0.00000 left / 0.00000 right"},
      {"a hair over full scale is beyond it",
       {1.0f, std::nextafter(1.0f, 2.0f), -1.0f, 0.0f}, {1.0, std::nextafter(1.0f, 2.0f)}, {0, 1}, {0, 0.5},
       "peak 0.0 dBFS (1.00) on the right channel, 1 sample beyond full scale, DC offset 0.00000 left / 0.50000 right"},
      {"DC offsets of opposite signs",
       stereo(300, [](size_t) { return 0.25f; }, [](size_t i) { return i % 2 ? -0.2f : -0.3f; }), {0.25f, 0.3f}, {0, 0},
       {0.25, -0.25},
       "peak -10.5 dBFS (0.30) on the right channel, 0 samples beyond full scale, DC offset 0.25000 left / -0.25000 right"},
      {"equal peaks", stereo(4, [](size_t) { return 0.5f; }, [](size_t) { return -0.5f; }), {0.5, 0.5}, {0, 0},
       {0.5, -0.5},
       "peak -6.0 dBFS (0.50) on both channels, 0 samples beyond full scale, DC offset 0.50000 left / -0.50000 right"},
      {"NaN and infinities are beyond full scale and left out of peak and offset",
       {0.5f, 0.0f, nan, 0.0f, inf, 0.0f, -inf, 0.0f}, {0.5, 0}, {3, 0}, {0.125, 0},
       "peak -6.0 dBFS (0.50) on the left channel, 3 samples beyond full scale (3 of them not a number or infinite), "
       "DC offset 0.12500 left / 0.00000 right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LevelMeter whole;
    whole.add(c.frames);
    EXPECT_EQ(whole.frames(), c.frames.size() / 2);
    for (int channel : {0, 1}) {
      // The peak must match the float sample exactly once widened to double, with no tolerance.
      EXPECT_EQ(whole.channel(channel).peak, static_cast<double>(c.peak[channel])) << "channel " << channel;
      EXPECT_EQ(whole.channel(channel).beyondFullScale, c.beyond[channel]) << "channel " << channel;
      EXPECT_NEAR(whole.dcOffset(channel), c.dc[channel], 1e-7) << "channel " << channel;
    }
    EXPECT_EQ(whole.summary(), c.line);

    // A render feeds the meter a buffer at a time: three frames here.
    LevelMeter chunked;
    for (size_t start = 0; start < c.frames.size(); start += 6)
      chunked.add(std::span<const float>(c.frames).subspan(start, std::min<size_t>(6, c.frames.size() - start)));
    EXPECT_EQ(chunked.frames(), whole.frames());
    // The same totals and summary after chunked adds show that the meter accumulates across calls.
    EXPECT_EQ(chunked.summary(), whole.summary());
  }
}

}  // namespace
}  // namespace dvz
