// A read-only view of a patch stream as a graph: the node records reachable
// from the root, the voice graphs, the constants, the attached byte blocks
// and the samples. The patch must have passed validatePatch.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "song/song_file.h"

namespace dvz {

struct PatchNode {
  uint32_t word;
  uint32_t type;
  bool global;
  std::vector<uint32_t> inputs;  // word index of each input
  uint32_t paramStart;           // word index of the first parameter word
};

struct PatchConstant {
  uint32_t word;
  bool stereo;
  float left, right;
};

struct VoiceManagerUse {
  uint32_t word;  // the manager's record
  int channel;
  uint32_t lowestKey, highestKey;
  uint32_t maxVoices;
  uint32_t voiceRoot;  // word of the voice graph's root
};

struct AttachedBlock {
  uint32_t node;
  std::vector<uint8_t> bytes;
};

struct SampleRecord {
  uint16_t slot;
  int32_t rate;
  int32_t size;  // compressed bytes
};

struct PatchGraph {
  std::map<uint32_t, PatchNode> nodes;  // by word, every record reachable from word 0, the attached block list or a voice manager
  std::map<uint32_t, PatchConstant> constants;  // every constant of the constant regions
  std::vector<VoiceManagerUse> managers;        // channel order, then input order
  std::vector<AttachedBlock> attachments;
  std::vector<SampleRecord> samples;
};

PatchGraph readPatchGraph(const SongFile& file);

// A node type as people read it: the language's name, with the variant word
// for types that share a name ("VoiceParam gate") or the number for an alias
// ("Mul (type 15)").
std::string nodeTypeLabel(uint32_t type);
// The name of input k of a node type ("in5" beyond the named inputs).
std::string inputLabel(uint32_t type, size_t k);

// Bits 29-30 of the manager's first parameter pair select 64, 32, 16 or 8 voices.
uint32_t maxVoicesOf(uint32_t managerParams);

}  // namespace dvz
