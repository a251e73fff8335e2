/*
 * Collects level statistics for interleaved stereo audio fed in chunks, then writes them as one
 * line. add sends each sample to a channel by index parity, counts samples that are not finite or
 * beyond full scale, and keeps each channel's peak and running sum. dcOffset and summary read
 * those totals.
 */
#include "engine/level_meter.h"

#include <cmath>
#include <cstdio>

namespace dvz {

void LevelMeter::add(std::span<const float> frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    // Even indices go to the left channel and odd ones to the right, so each chunk must start on a
    // frame boundary.
    Channel& channel = channels_[i & 1];
    const float sample = frames[i];
    if (!std::isfinite(sample)) {
      ++channel.notFinite;
      ++channel.beyondFullScale;
      // Skipping here keeps NaN and infinities out of peak and sum.
      continue;
    }
    const double magnitude = std::fabs(sample);
    if (magnitude > 1.0) ++channel.beyondFullScale;
    if (magnitude > channel.peak) channel.peak = magnitude;
    channel.sum += sample;
  }
  frames_ += frames.size() / 2;
}

double LevelMeter::dcOffset(int index) const {
  // The divisor counts every frame, so a non-finite sample counts as zero: a sum of 0.5 over 1000
  // frames gives 0.0005.
  return frames_ > 0 ? channels_[index].sum / static_cast<double>(frames_) : 0;
}

std::string LevelMeter::summary() const {
  const Channel& left = channels_[0];
  const Channel& right = channels_[1];
  const double peak = std::fmax(left.peak, right.peak);
  const char* where = left.peak == right.peak ? "on both channels"
                      : left.peak > right.peak ? "on the left channel"
                                               : "on the right channel";
  char text[256];
  // A peak of 0.69 gives 20·log10(0.69) ≈ -3.2 dBFS.
  int length = peak > 0 ? std::snprintf(text, sizeof text, "peak %.1f dBFS (%.2f) %s", 20 * std::log10(peak), peak, where)
                        : std::snprintf(text, sizeof text, "peak -inf dBFS (silence)");
  std::string line(text, static_cast<size_t>(length));
  const uint64_t beyond = left.beyondFullScale + right.beyondFullScale;
  line += ", " + std::to_string(beyond) + (beyond == 1 ? " sample" : " samples") + " beyond full scale";
  if (const uint64_t notFinite = left.notFinite + right.notFinite; notFinite > 0)
    line += " (" + std::to_string(notFinite) + " of them not a number or infinite)";
  // Five decimals show an offset worth hearing about; below them, rounding
  // noise would print as a signed zero.
  auto shown = [](double offset) { return std::fabs(offset) < 0.000005 ? 0.0 : offset; };
  length = std::snprintf(text, sizeof text, ", DC offset %.5f left / %.5f right", shown(dcOffset(0)), shown(dcOffset(1)));
  line.append(text, static_cast<size_t>(length));
  return line;
}

}  // namespace dvz
