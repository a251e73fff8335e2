// Mistakes a song file may hold that the engine plays without complaint but
// that are almost never meant: notes nobody plays, a manager heard several
// times over, nodes nothing listens to, an oscillator whose phase never
// moves, notes held past the end. The toolchain only warns about them. Run
// only on a file whose patch and song stream have passed validation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/song_file.h"
#include "tools/formats/patch_graph.h"
#include "tools/formats/song_events.h"

namespace dvz {

struct SongWarning {
  // What the warning is about, so that a caller can point at it: a node
  // record (word), or a song event (index into DecodedSong::events).
  enum class Subject { song, node, event };
  Subject subject = Subject::song;
  uint32_t word = 0;
  size_t event = 0;
  std::string message;
  // Set on the warning about a channel whose notes no manager plays.
  bool unplayedChannel = false;
};

// records: the word of every node record the patch holds beyond its fixed
// head, where the caller knows the layout (records nothing reaches are not
// in the graph); empty, and unreachable nodes are not looked for.
std::vector<SongWarning> findSongWarnings(const SongFile& file, const PatchGraph& graph, const DecodedSong& song,
                                          const std::vector<uint32_t>& records);

}  // namespace dvz
