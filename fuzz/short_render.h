// The render every fuzz target that reaches the engine ends with: the one
// render path of the programs, cut to a few thousand frames so that an
// input costs milliseconds. No DLS file and no speech service: both read
// files and libraries outside the project.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/render.h"

namespace dvz::fuzz {

constexpr uint32_t renderFrameBudget = 4096;

// The streams must have passed validatePatch and validateSong. Lowering the
// song length and the tick length keeps them valid: validation bounds both
// only from above.
inline void renderShortly(std::span<const uint8_t> song, std::span<const uint16_t> patch, PatchIndices indices) {
  std::vector<uint8_t> shortSong(song.begin(), song.end());
  SongHeader header = readSongHeader(shortSong);
  int32_t length = std::min(header.songLength, static_cast<int32_t>(renderFrameBudget));
  uint32_t tick = std::min(header.tickLength, renderFrameBudget);
  std::memcpy(shortSong.data() + 4, &length, 4);
  std::memcpy(shortSong.data() + 8, &tick, 4);
  SongRender render(shortSong, patch, indices);
  render.wait();
}

}  // namespace dvz::fuzz
