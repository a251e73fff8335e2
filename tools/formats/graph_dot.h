// The node graph as Graphviz dot: the global graph and each voice manager's
// voice graph as clusters, constants as plain values, edges in signal
// direction labelled with the input they feed. A node is labelled with its
// name from names (by word index), or its word index if it has none, and
// its type.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "song/song_file.h"
#include "tools/formats/patch_graph.h"

namespace dvz {

std::string writeGraphDot(const SongFile& file, const PatchGraph& graph, const std::map<uint32_t, std::string>& names);

}  // namespace dvz
