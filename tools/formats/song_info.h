// The summary that `duvidize-song info` prints: metadata, timing, the node
// graph by type, voice managers, samples and attached texts.
#pragma once

#include <string>

#include "song/song_file.h"
#include "tools/formats/patch_graph.h"
#include "tools/formats/song_events.h"

namespace dvz {

std::string describeSong(const SongFile& file, const PatchGraph& graph, const DecodedSong& song);

// Frames as m:ss.hh, the way the player's banner shows a length.
std::string formatDuration(int64_t frames);

// A byte block as a quoted C-style string: trailing NULs dropped, other
// non-printable bytes escaped.
std::string quoteBytes(const std::vector<uint8_t>& bytes);

}  // namespace dvz
