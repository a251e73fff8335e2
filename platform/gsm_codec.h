// GSM 6.10 in the framing of WAVE_FORMAT_GSM610: 65-byte blocks of two
// frames, 320 samples each. Song samples are stored this way and decoded by
// the engine's sample bank when a song starts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dvz {

constexpr size_t gsmBlockBytes = 65;
constexpr size_t gsmBlockSamples = 320;

// The last block is padded with silence.
std::vector<uint8_t> encodeGsm610(std::span<const int16_t> samples);
// Whole blocks only; a trailing partial block is ignored.
std::vector<int16_t> decodeGsm610(std::span<const uint8_t> blocks);

// The average-bytes field of a sample record for the three sample rates
// (0 for any other rate).
int32_t gsmAverageBytesPerSecond(int32_t rate);

}  // namespace dvz
