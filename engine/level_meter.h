// The levels of rendered sound, measured over exactly the frames that go
// into the WAV file: the loudest sample, how many samples a file's reader
// will clip, and the DC offset. Fed chunk by chunk, so that a render can
// measure what it streams without keeping the song.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace dvz {

class LevelMeter {
 public:
  struct Channel {
    double peak = 0;                  // largest |sample| among the finite ones
    uint64_t beyondFullScale = 0;     // |sample| > 1, NaN and infinities included
    uint64_t notFinite = 0;           // NaN and infinities (also in beyondFullScale)
    double sum = 0;                   // of the finite samples, for the DC offset
  };

  // Interleaved stereo frames, in the order they are written.
  void add(std::span<const float> frames);

  uint64_t frames() const { return frames_; }
  const Channel& channel(int index) const { return channels_[index]; }
  // The mean of the channel's finite samples over every frame; 0 before any.
  double dcOffset(int index) const;

  // One line without a newline, e.g. "peak -3.2 dBFS (0.69) on the left
  // channel, 0 samples beyond full scale, DC offset -0.00002 left / 0.00001 right".
  std::string summary() const;

 private:
  Channel channels_[2];
  uint64_t frames_ = 0;
};

}  // namespace dvz
