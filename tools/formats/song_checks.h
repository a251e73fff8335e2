// Checks of a song file beyond what the engine's validation covers: rules
// that involve both the song stream and the patch, and the ordering rules of
// the song stream's records. The engine plays such a song without harm (it
// drops queued notes past the limit, delivers a late event late), so only
// the toolchain refuses it. Run only on a file whose patch and song stream
// have passed validatePatch and validateSong.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "song/song_file.h"
#include "tools/formats/patch_graph.h"
#include "tools/formats/song_events.h"

namespace dvz {

// One line per problem, "song byte N: ..." naming the event's record.
std::vector<std::string> checkSongAgainstPatch(const PatchGraph& graph, const DecodedSong& song);

struct SongCheckProblem {
  size_t event;  // index into DecodedSong::events
  std::string what;
};
// managerName names a voice manager by its word where the caller knows
// better than "the voice manager at patch word N".
std::vector<SongCheckProblem> findSongCheckProblems(const PatchGraph& graph, const DecodedSong& song,
                                                    const std::function<std::string(uint32_t)>& managerName = {});

}  // namespace dvz
