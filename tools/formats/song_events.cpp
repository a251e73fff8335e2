// Song stream decoding for the tools. The order is the sequencer's: at each
// tick the records are visited in stream order and each delivers all of its
// due events. A record whose ticks go backwards delivers the late event as
// soon as its predecessor has been delivered, so the delivery tick of an
// event is the running maximum of the ticks in its record.
#include "tools/formats/song_events.h"

#include <algorithm>
#include <cstring>

#include "engine/patch_format.h"

namespace dvz {

bool decodeSongEvents(std::span<const uint8_t> song, DecodedSong& out, std::string& error) {
  if (song.size() < songHeaderBytes) {
    error = "byte 0: the song stream has " + std::to_string(song.size()) + " bytes, less than its 16-byte header";
    return false;
  }
  DecodedSong result;
  result.header = readSongHeader(song);
  size_t eventEnd = songHeaderBytes + size_t{result.header.eventBytes};
  if (eventEnd > song.size()) {
    error = "byte 12: event byte count " + std::to_string(result.header.eventBytes) + " runs past the end of the stream";
    return false;
  }
  std::vector<uint8_t> decoded(song.begin() + songHeaderBytes, song.begin() + static_cast<ptrdiff_t>(eventEnd));
  uint8_t running = 0;
  for (uint8_t& b : decoded) b = running = static_cast<uint8_t>(running + b);

  // The end marker may lie inside the coded bytes or right after them.
  auto headerAt = [&](size_t offset, uint32_t& header) {
    uint8_t bytes[4];
    for (size_t i = 0; i < 4; ++i) {
      size_t at = offset + i;
      if (at < decoded.size())
        bytes[i] = decoded[at];
      else if (songHeaderBytes + at < song.size())
        bytes[i] = song[songHeaderBytes + at];
      else
        return false;
    }
    std::memcpy(&header, bytes, 4);
    return true;
  };

  std::vector<uint32_t> deliveryTick;
  size_t offset = 0;
  for (;;) {
    size_t at = songHeaderBytes + offset;
    uint32_t header;
    if (!headerAt(offset, header)) {
      error = "byte " + std::to_string(at) + ": the song stream ends without its end marker";
      return false;
    }
    if (header == songEndMarker) break;
    uint32_t count = recordEventCount(header);
    uint32_t kind = recordKind(header);
    if (offset + 4 + recordPlaneBytes(kind, count) > decoded.size()) {
      error = "byte " + std::to_string(at) + ": record of " + std::to_string(count) +
              " events runs past the event bytes";
      return false;
    }
    const uint8_t* plane = decoded.data() + offset + 4;
    uint32_t record = result.recordCount++;
    uint32_t latest = 0;
    for (uint32_t i = 0; i < count; ++i) {
      SongEvent e{};
      e.tick = recordEventTick(plane, count, i);
      e.channel = static_cast<uint8_t>(recordChannel(header));
      e.value = plane[3 * count + i];
      if (kind == noteOnRecord) {
        e.kind = SongEvent::noteOn;
        e.velocity = plane[4 * count + i];
      } else if (kind == controllerRecord) {
        e.kind = SongEvent::controller;
        e.slot = static_cast<uint8_t>(recordSlot(header));
      } else {
        e.kind = SongEvent::noteOff;
      }
      latest = std::max(latest, e.tick);
      result.events.push_back({e, record, i, at});
      deliveryTick.push_back(latest);
    }
    offset += 4 + recordPlaneBytes(kind, count);
  }

  std::vector<size_t> order(result.events.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Events were collected record by record, so a stable sort by delivery
  // tick keeps record order, then event order, within a tick.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return deliveryTick[a] < deliveryTick[b]; });
  std::vector<DecodedEvent> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(result.events[i]);
  result.events = std::move(sorted);
  out = std::move(result);
  return true;
}

std::string formatSongEvent(const SongEvent& e) {
  std::string line = std::to_string(e.tick) + " " + std::to_string(e.channel);
  switch (e.kind) {
    case SongEvent::noteOn:
      return line + " on " + std::to_string(e.value) + " " + std::to_string(e.velocity);
    case SongEvent::noteOff:
      return line + " off " + std::to_string(e.value);
    case SongEvent::controller:
      return line + " cc " + std::to_string(e.slot) + " " + std::to_string(e.value);
  }
  return line;
}

}  // namespace dvz
