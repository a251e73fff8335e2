// The node graph as Graphviz dot: the global graph and each voice manager's
// voice graph as clusters, constants as plain values, edges in signal
// direction labelled with the input they feed.
#pragma once

#include <string>

#include "song/song_file.h"
#include "tools/formats/patch_graph.h"

namespace dvz {

std::string writeGraphDot(const SongFile& file, const PatchGraph& graph);

}  // namespace dvz
