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

// The longest chain of nested evaluations a patch may ask for, in node
// records: each is a frame on the render thread's stack (render.cpp sizes
// the stack for it).
constexpr uint64_t maxEvaluationDepth = 10000;
// The most memory a patch's nodes may take with every voice of every voice
// manager playing: records, work buffers, delay lines, tables and decoded
// song samples. The output buffer comes on top, bounded by the song length.
constexpr uint64_t maxPatchMemoryBytes = uint64_t{1} << 30;

std::vector<std::string> validatePatch(std::span<const uint16_t> patch, PatchIndices indices);
std::vector<std::string> validateSong(std::span<const uint8_t> song);

// The same checks with each problem's place kept apart from its text, for a
// caller that can say more about the place (the compiler names the source
// line): a patch word or a song byte offset.
struct ValidationProblem {
  size_t at;
  std::string what;
};
struct ValidationReport {
  std::vector<ValidationProblem> problems;
  bool truncated = false;  // more problems than are listed
};
// Where a problem with the song's length is placed: the length's byte in the header.
constexpr size_t songLengthOffset = 4;
ValidationReport checkPatchWords(std::span<const uint16_t> patch, PatchIndices indices);
ValidationReport checkSongBytes(std::span<const uint8_t> song);

// What one voice of a voice manager takes: the per-voice node records of its
// graph and the blocks they allocate, as the memory bound counts them.
struct VoiceGraphSize {
  uint32_t managerWord;
  uint32_t nodes;
  uint64_t bytes;
};
// One entry per voice manager of a patch that passed validatePatch.
std::vector<VoiceGraphSize> voiceGraphSizes(std::span<const uint16_t> patch, PatchIndices indices);

// True when a node record of that type is reachable in a patch that passed
// validatePatch (the player mentions a missing DLS file only when a song
// has DlsWave nodes).
bool patchUsesNodeType(std::span<const uint16_t> patch, PatchIndices indices, uint32_t type);

}  // namespace dvz
