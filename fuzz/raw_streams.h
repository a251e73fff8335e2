// The input of the render-raw fuzz target, and how a seed is made from a
// song file: the three patch indices and the patch's word count (32 bits
// each, little-endian), the patch words, then the song stream to the end.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/engine.h"

namespace dvz::fuzz {

constexpr size_t rawStreamsHeaderBytes = 16;

struct RawStreams {
  PatchIndices indices;
  std::vector<uint16_t> patch;
  std::vector<uint8_t> song;
};

inline uint32_t readU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

inline bool splitRawStreams(std::span<const uint8_t> bytes, RawStreams& out) {
  if (bytes.size() < rawStreamsHeaderBytes) return false;
  out.indices = {readU32(&bytes[0]), readU32(&bytes[4]), readU32(&bytes[8])};
  uint64_t patchBytes = uint64_t{readU32(&bytes[12])} * 2;
  if (patchBytes > bytes.size() - rawStreamsHeaderBytes) return false;
  const uint8_t* words = bytes.data() + rawStreamsHeaderBytes;
  out.patch.resize(patchBytes / 2);
  for (size_t i = 0; i < out.patch.size(); ++i) out.patch[i] = static_cast<uint16_t>(words[2 * i] | words[2 * i + 1] << 8);
  out.song.assign(words + patchBytes, bytes.data() + bytes.size());
  return true;
}

inline std::vector<uint8_t> joinRawStreams(const RawStreams& streams) {
  std::vector<uint8_t> out;
  auto putU32 = [&](uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  putU32(streams.indices.monoStart);
  putU32(streams.indices.stereoStart);
  putU32(streams.indices.constEnd);
  putU32(static_cast<uint32_t>(streams.patch.size()));
  for (uint16_t word : streams.patch) {
    out.push_back(static_cast<uint8_t>(word));
    out.push_back(static_cast<uint8_t>(word >> 8));
  }
  out.insert(out.end(), streams.song.begin(), streams.song.end());
  return out;
}

}  // namespace dvz::fuzz
