// GSM 6.10 in the framing of WAVE_FORMAT_GSM610: 65-byte blocks of two
// frames, 320 samples each. Song samples are stored this way: the toolchain
// encodes them, the engine's sample bank decodes them when a song starts.
// The one layer over libgsm; its header stays out of every other file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dvz {

constexpr size_t gsmBlockBytes = 65;
constexpr size_t gsmBlockSamples = 320;

// The last block is padded with silence.
std::vector<uint8_t> encodeGsm610(std::span<const int16_t> samples);
// Whole blocks only (320 samples each, a fresh decoder per call); a trailing
// partial block is ignored. False, with pcm empty, when the codec refuses.
bool decodeGsm610(std::span<const uint8_t> blocks, std::vector<int16_t>& pcm);

// The average-bytes field of a sample record for the three sample rates
// (0 for any other rate).
int32_t gsmAverageBytesPerSecond(int32_t rate);

}  // namespace dvz
