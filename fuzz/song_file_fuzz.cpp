// A song file (.dvz) as `duvidize-song render` takes it: the container, every
// check, then a short render.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "fuzz/short_render.h"
#include "tools/commands/command_support.h"

namespace {

// The container's CRC-32 (reflected polynomial 0xEDB88320, as in zlib).
uint32_t crc32(const uint8_t* bytes, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    c ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// Almost every mutation would fail the checksum, and nothing behind it would
// be reached. Restamping it after each mutation keeps the inputs real song
// files, so that a finding reproduces with the tools themselves.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  if (size >= 4) {
    uint32_t checksum = crc32(data, size - 4);
    std::memcpy(data + size - 4, &checksum, 4);
  }
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dvz::SongFile file;
  std::string error;
  if (!dvz::parseSongFile(std::span(data, size), file, error)) return 0;
  dvz::OpenedSong opened;
  if (!dvz::checkSong(file, opened).empty()) return 0;
  dvz::fuzz::renderShortly(opened.file.song, opened.file.patch, opened.file.indices);
  return 0;
}
