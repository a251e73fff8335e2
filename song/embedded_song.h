// The song the player carries inside itself, as the bytes of a song file
// (.dvz, see song/song_file.h).
#pragma once

#include <cstdint>
#include <span>

namespace dvz {

std::span<const uint8_t> embeddedSongFile();

}  // namespace dvz
