// The node graph as Graphviz dot, in two forms.
//
// writeGraphDot draws what a song does: constants written inside the node
// they feed ("gain 0.3", left out where they are the input's default), the
// output stage named ("output", "master", "channel 3 (voices: lead)") with
// unused channels and empty sums left out, and each voice graph as a
// cluster named after its voice block.
//
// writeFullGraphDot draws every record: the global graph and each voice
// manager's voice graph as clusters, constants as plain values, edges in
// signal direction labelled with the input they feed.
//
// Both label a node with its name from names (by word index) and its type;
// the full form gives a node without a name its word index.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "song/song_file.h"
#include "tools/formats/patch_graph.h"
#include "tools/formats/song_events.h"

namespace dvz {

std::string writeGraphDot(const SongFile& file, const PatchGraph& graph, const DecodedSong& song,
                          const std::map<uint32_t, std::string>& names);
std::string writeFullGraphDot(const SongFile& file, const PatchGraph& graph, const std::map<uint32_t, std::string>& names);

}  // namespace dvz
