// The song file (.dvz): a small container holding the metadata, the three
// patch indices, the patch stream words and the song stream bytes. Loading
// checks every size against the file before use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace dvz {

struct SongFile {
  std::string title;
  std::string author;
  PatchIndices indices;
  std::vector<uint16_t> patch;  // word 0 through the sample block's 0xDEAD word
  std::vector<uint8_t> song;    // header, delta-coded event bytes, end marker
};

// The largest song file (and raw stream file) the programs read. Real songs
// are kilobytes; the longest allowed song stream is far below this.
constexpr size_t maxSongFileBytes = size_t{64} << 20;

// On failure: false, and error holds one line naming the byte offset.
bool parseSongFile(std::span<const uint8_t> bytes, SongFile& out, std::string& error);
bool loadSongFile(const std::string& path, SongFile& out, std::string& error);
std::vector<uint8_t> serializeSongFile(const SongFile& file);
// Written to a temporary name in the same directory and renamed into place.
bool saveSongFile(const std::string& path, const SongFile& file, std::string& error);

}  // namespace dvz
