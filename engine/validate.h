// Checks a patch stream and a song stream against the rules the engine
// relies on, before the engine touches them. Each problem is one line naming
// the word or byte offset and the rule that is broken.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace dvz {

std::vector<std::string> validatePatch(std::span<const uint16_t> patch, PatchIndices indices);
std::vector<std::string> validateSong(std::span<const uint8_t> song);

// True when a node record of that type is reachable in a patch that passed
// validatePatch (the player mentions a missing DLS file only when a song
// has DlsWave nodes).
bool patchUsesNodeType(std::span<const uint16_t> patch, PatchIndices indices, uint32_t type);

}  // namespace dvz
