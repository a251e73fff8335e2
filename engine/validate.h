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

}  // namespace dvz
