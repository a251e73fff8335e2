/*
 * Builds a read-only graph from a patch stream. It decodes the constant regions, then the attached
 * byte blocks and the sample records that follow them, and then does a depth-first walk over node
 * records starting from the root, each channel output and each attached block's node. Finally it
 * lists the voice managers by walking the chain of channel nodes. The walk reads words without
 * bounds checks, so it relies on the patch having passed validatePatch.
 */
#include "tools/formats/patch_graph.h"

#include "engine/patch_format.h"
#include "tools/catalogue/node_catalogue.h"

namespace dvz {
// An unknown type gives "type N". A type listed among its description's variants gives the name
// plus that variant's word. A type that differs from the primary type found under its name is an
// alias and gives "Name (type N)".
std::string nodeTypeLabel(uint32_t type) {
  const NodeTypeDescription* d = describeNodeType(type);
  if (!d) return "type " + std::to_string(type);
  for (const FieldValueName& variant : d->variants)
    if (variant.value == type) return std::string(d->name) + " " + variant.name;
  const NodeTypeDescription* primary = findNodeType(d->name);
  if (primary && primary->type != type) return std::string(d->name) + " (type " + std::to_string(type) + ")";
  return d->name;
}

std::string inputLabel(uint32_t type, size_t k) {
  const NodeTypeDescription* d = describeNodeType(type);
  return d ? d->inputName(k) : "in" + std::to_string(k);
}

// Two bits shift 64 right by 0 to 3. For example, bits 29-30 equal to 2 give 64 >> 2 = 16 voices.
uint32_t maxVoicesOf(uint32_t managerParams) { return 64u >> ((managerParams >> 29) & 3); }

PatchGraph readPatchGraph(const SongFile& file) {
  const std::vector<uint16_t>& words = file.patch;
  const PatchIndices& idx = file.indices;
  PatchGraph graph;

  // Each mono constant takes two words and is stored with the same value on both sides. It is
  // keyed by its first word, which is the word index a node input refers to.
  for (uint32_t w = idx.monoStart; w + 1 < idx.stereoStart; w += 2)
    graph.constants[w] = {w, false, patchFloat(words.data(), w), patchFloat(words.data(), w)};
  // Each stereo constant takes four words, with the left float at w and the right float at w + 2.
  for (uint32_t w = idx.stereoStart; w + 3 < idx.constEnd; w += 4)
    graph.constants[w] = {w, true, patchFloat(words.data(), w), patchFloat(words.data(), w + 2)};

  std::vector<uint32_t> pending = {rootWord};
  for (uint32_t ch = 0; ch < channelCount; ++ch) pending.push_back(channelOutputWord(ch));
  size_t cursor = idx.constEnd;
  uint32_t attachmentCount = words[cursor++];
  // Each block is its node word, a byte count, and then the bytes packed two per word with the low
  // byte first. A length of 5 takes 3 data words, so the cursor moves by 5.
  for (uint32_t i = 0; i < attachmentCount; ++i) {
    AttachedBlock block{words[cursor], {}};
    uint32_t length = words[cursor + 1];
    for (uint32_t b = 0; b < length; ++b) block.bytes.push_back(static_cast<uint8_t>(words[cursor + 2 + b / 2] >> (8 * (b % 2))));
    pending.push_back(block.node);
    graph.attachments.push_back(std::move(block));
    cursor += 2 + (length + 1) / 2;
  }
  // Each sample has seven header words, with rate at +1 and size at +5, and then its compressed
  // bytes rounded up to whole words.
  while (words[cursor] != sampleBlockEnd) {
    SampleRecord sample{words[cursor], static_cast<int32_t>(patchDword(words.data(), cursor + 1)),
                        static_cast<int32_t>(patchDword(words.data(), cursor + 5))};
    graph.samples.push_back(sample);
    cursor += 7 + (static_cast<size_t>(sample.size) + 1) / 2;
  }

  // Every reference is followed, including a voice manager's input 0 (its
  // voice template), so that the per-voice records are found too.
  while (!pending.empty()) {
    uint32_t word = pending.back();
    pending.pop_back();
    // Words at or after monoStart are constants, not node records. Already visited words are
    // skipped so that shared inputs and cycles end the walk.
    if (word >= idx.monoStart || graph.nodes.count(word)) continue;
    uint16_t h = words[word];
    // Parameters begin right after the header word and its inputs.
    PatchNode node{word, headerType(h), headerIsGlobal(h), {}, word + 1 + headerInputCount(h)};
    for (uint32_t k = 0; k < headerInputCount(h); ++k) {
      node.inputs.push_back(words[word + 1 + k]);
      pending.push_back(words[word + 1 + k]);
    }
    graph.nodes.emplace(word, std::move(node));
  }

  uint32_t channelNode = firstChannelNodeWord;
  for (int ch = 0; ch < channelCount; ++ch) {
    uint32_t n = headerInputCount(words[channelNode]);
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t manager = words[channelNode + 1 + k];
      // The parameter pair sits right after the manager's inputs. Its low byte is the lowest key
      // and the next byte is the highest key.
      uint32_t params = patchDword(words.data(), manager + 1 + headerInputCount(words[manager]));
      graph.managers.push_back({manager, ch, params & 0xFF, (params >> 8) & 0xFF, maxVoicesOf(params),
                                words[manager + 1]});
    }
    channelNode = nextChannelNodeWord(words.data(), channelNode);
  }
  return graph;
}

}  // namespace dvz
