// A song inside a copy of the player (`duvidize-song exe`): the song file's
// bytes are appended to the executable, and a marker block in the player's
// read-only data says how many bytes were appended and their checksum. The
// marker is filled in only in the copy, so a copy that lost its tail (a cut
// download, a full disk) still knows it should have a song and says so,
// instead of quietly playing the built-in one. docs/song-file.md describes
// the layout.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dvz {

struct AppendedSongMarker {
  char magic[24];
  uint64_t songOffset;  // little-endian, as the player reads them in place
  uint64_t songBytes;   // 0: no song appended
  uint64_t checksum;    // songChecksum of the appended bytes
};

// This program's own marker, as the file it was loaded from holds it.
extern const volatile AppendedSongMarker appendedSongMarker;

// 64-bit FNV-1a: catches damage, not deliberate forgery.
uint64_t songChecksum(std::span<const uint8_t> bytes);

// The player's bytes with the song appended and the marker filled in. False
// with error when the player has no empty marker, or more than one.
bool appendSong(std::span<const uint8_t> player, std::span<const uint8_t> song, std::vector<uint8_t>& out,
                std::string& error);

// True when this program's marker says a song was appended.
bool hasAppendedSong();
// The appended song out of this program's own file bytes; false with
// "this executable's song is damaged or cut short (...)" when the bytes
// there do not match the marker.
bool readAppendedSong(std::span<const uint8_t> executable, std::vector<uint8_t>& song, std::string& error);

}  // namespace dvz
