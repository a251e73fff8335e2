#include "song/appended_song.h"

#include <algorithm>
#include <cstring>

namespace dvz {
namespace {

constexpr size_t magicBytes = sizeof(AppendedSongMarker::magic);
constexpr size_t fieldBytes = sizeof(AppendedSongMarker) - magicBytes;

void putU64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The only place the magic is spelled out, so that a player holds it exactly
// once: `exe` searches the player for this block by its magic. `used` keeps
// it in a program that reads only its fields.
[[gnu::used]] const volatile AppendedSongMarker appendedSongMarker = {"Duvidize appended song:", 0, 0, 0};

uint64_t songChecksum(std::span<const uint8_t> bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
  return hash;
}

bool appendSong(std::span<const uint8_t> player, std::span<const uint8_t> song, std::vector<uint8_t>& out,
                std::string& error) {
  char magic[magicBytes];
  for (size_t i = 0; i < magicBytes; ++i) magic[i] = appendedSongMarker.magic[i];
  // The magic followed by zeroed fields: the marker of a player that has no
  // song appended yet.
  std::vector<uint8_t> emptyMarker(magic, magic + magicBytes);
  emptyMarker.resize(sizeof(AppendedSongMarker), 0);
  auto found = std::search(player.begin(), player.end(), emptyMarker.begin(), emptyMarker.end());
  if (found == player.end()) {
    error = "no empty song marker in it (not a duvidize player, or one that already holds a song)";
    return false;
  }
  if (std::search(found + 1, player.end(), emptyMarker.begin(), emptyMarker.end()) != player.end()) {
    error = "more than one song marker in it";
    return false;
  }
  out.assign(player.begin(), player.end());
  out.insert(out.end(), song.begin(), song.end());
  uint8_t* fields = out.data() + (found - player.begin()) + magicBytes;
  putU64(fields, player.size());
  putU64(fields + 8, song.size());
  putU64(fields + 16, songChecksum(song));
  static_assert(fieldBytes == 24);
  return true;
}

bool hasAppendedSong() { return appendedSongMarker.songBytes != 0; }

bool readAppendedSong(std::span<const uint8_t> executable, std::vector<uint8_t>& song, std::string& error) {
  const uint64_t offset = appendedSongMarker.songOffset;
  const uint64_t expected = appendedSongMarker.songBytes;
  const uint64_t found = executable.size() > offset ? executable.size() - offset : 0;
  const std::string prefix = "this executable's song is damaged or cut short (";
  if (found != expected) {
    error = prefix + "expected " + std::to_string(expected) + " bytes, found " + std::to_string(found) + ")";
    return false;
  }
  std::span<const uint8_t> bytes = executable.subspan(offset);
  if (songChecksum(bytes) != appendedSongMarker.checksum) {
    error = prefix + std::to_string(expected) + " bytes, but their checksum does not match)";
    return false;
  }
  song.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace dvz
