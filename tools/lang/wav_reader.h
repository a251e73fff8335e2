// Reads the WAV files that become song samples: mono 16-bit PCM at 11025,
// 22050 or 44100 Hz, the rates the sample bank can bring to 44100 Hz.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dvz {

struct MonoSample {
  int32_t rate = 0;
  std::vector<int16_t> samples;
};

// On failure: false, and error says what the file holds instead.
bool readMonoWav(std::span<const uint8_t> bytes, MonoSample& out, std::string& error);

}  // namespace dvz
