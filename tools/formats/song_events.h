// Reads the events back out of a song stream, in the order the sequencer
// delivers them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/authoring/patch_builder.h"

namespace dvz {

struct DecodedEvent {
  SongEvent event;
  uint32_t record;      // index of the record in stream order
  uint32_t index;       // index of the event within its record
  size_t recordOffset;  // byte offset of the record's header in the song stream
};

struct DecodedSong {
  SongHeader header;
  uint32_t recordCount = 0;
  std::vector<DecodedEvent> events;  // delivery order
};

// Undoes the delta coding and walks the records. Every size is checked, so a
// damaged stream gives false and one line naming the byte offset.
bool decodeSongEvents(std::span<const uint8_t> song, DecodedSong& out, std::string& error);

// "TICK CHANNEL on NOTE VELOCITY", "TICK CHANNEL off NOTE" or "TICK CHANNEL cc SLOT VALUE".
std::string formatSongEvent(const SongEvent& event);

}  // namespace dvz
