// Engine construction, the node graph (creation, per-voice instantiation,
// release) and the allocator every part of the engine uses.
#include "engine/engine.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/sample_banks.h"

namespace dvz {

// Blocks are kept on a doubly linked list through a 16-byte header, so that
// the engine can release everything it still owns when it goes away.
struct Engine::BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
};
static_assert(sizeof(Engine::BlockHeader) == 16 && blockFootprint(1) == 32);

Engine::Engine() : channelCursor(maxSongRecords, 0), nextEventTime(maxSongRecords, 0xFFFFFFFFu) {}

Engine::~Engine() {
  while (blocks) {
    BlockHeader* next = blocks->next;
    std::free(blocks);
    blocks = next;
  }
}

void* allocBlock(Engine& engine, size_t size) {
  size_t total = blockFootprint(size);
  void* raw = std::aligned_alloc(16, total);
  if (!raw) throw std::bad_alloc();
  std::memset(raw, 0, total);
  auto* header = static_cast<Engine::BlockHeader*>(raw);
  header->next = engine.blocks;
  if (engine.blocks) engine.blocks->prev = header;
  engine.blocks = header;
  return header + 1;
}

void freeBlock(Engine& engine, void* block) {
  if (!block) return;
  auto* header = static_cast<Engine::BlockHeader*>(block) - 1;
  if (header->prev)
    header->prev->next = header->next;
  else
    engine.blocks = header->next;
  if (header->next) header->next->prev = header->prev;
  std::free(header);
}

void keepBlock(Engine& engine, void* block, size_t size, size_t dirtyBytes) {
  if (block) engine.spareBlocks.push_back({block, size, dirtyBytes});
}

void* reuseBlock(Engine& engine, size_t size) {
  for (size_t i = 0; i < engine.spareBlocks.size(); ++i) {
    Engine::SpareBlock spare = engine.spareBlocks[i];
    if (spare.size != size) continue;
    engine.spareBlocks[i] = engine.spareBlocks.back();
    engine.spareBlocks.pop_back();
    std::memset(spare.block, 0, spare.dirtyBytes);
    return spare.block;
  }
  return allocBlock(engine, size);
}

size_t liveBlockCount(const Engine& engine) {
  size_t count = 0;
  for (const Engine::BlockHeader* b = engine.blocks; b; b = b->next) ++count;
  return count;
}

void countingTick(Engine& engine, Node& node) {
  const NodeTypeInfo& info = NodeTypeTable[node.type];
  const uint32_t stamp = node.stamp;
  const bool undrawn = allBitsZero(node.out);
  info.tick(engine, node);
  // A type's first tick may put a specialised tick in its place (the
  // oscillator); counting goes on through this one.
  node.tick = countingTick;
  switch (info.evaluation) {
    case Evaluation::stamped: engine.evaluations += node.stamp != stamp; break;
    case Evaluation::everyCall: ++engine.evaluations; break;
    case Evaluation::untilDrawn: engine.evaluations += undrawn; break;
  }
}

Node* allocNode(Engine& engine, uint32_t type, uint32_t inputCount, const uint16_t* params) {
  auto* block = static_cast<unsigned char*>(allocBlock(engine, nodeRecordBytes(type, inputCount, params)));
  Node* node = reinterpret_cast<Node*>(block + nodeInputBytes(inputCount));
  node->type = type;
  node->inputCount = inputCount;
  node->params = params;
  return node;
}

void freeNode(Engine& engine, Node* node) {
  freeBlock(engine, reinterpret_cast<unsigned char*>(node) - nodeInputBytes(node->inputCount));
}

Node* createNode(Engine& engine, uint32_t type, uint32_t inputCount, uint32_t index, uint32_t isGlobal) {
  // A constant's 1 or 2 are the halves of its value, not inputs.
  const bool constant = type == type::Constant;
  Node* node = allocNode(engine, type, constant ? 0 : inputCount, constant ? nullptr : engine.patch + index + 1 + inputCount);
  if (constant) {
    double left = patchFloat(engine.patch, index);
    double right = inputCount == 2 ? patchFloat(engine.patch, index + 2) : left;
    node->out = StereoPair{left, right};
  }
  engine.nodeTable[index] = node;
  node->isGlobal = isGlobal;
  node->streamIndex = index;
  // Constants have no tick, and no count either.
  TickFn tick = NodeTypeTable[type].tick;
  node->tick = engine.countEvaluations && tick ? countingTick : tick;
  if (InitFn init = NodeTypeTable[type].init) init(engine, *node);
  return node;
}

Node* instantiate(Engine& engine, uint32_t index, int mode) {
  for (;;) {
    if (mode == globalMode) {
      if (Node* existing = engine.nodeTable[index]) return existing;
    } else {
      if (index >= engine.monoStart || engine.voiceStampTable[index] == engine.voiceSerial) {
        mode = globalMode;
        continue;
      }
      engine.voiceStampTable[index] = engine.voiceSerial;
    }
    uint16_t header = engine.patch[index];
    int recordMode = headerIsGlobal(header) ? globalMode : perVoiceMode;
    if (recordMode == mode) {
      Node* node = createNode(engine, headerType(header), headerInputCount(header), index, static_cast<uint32_t>(mode));
      // The record's count, not the header's: a Constant record in the node
      // region gets no input slots, and writing its inputs would overwrite
      // the block's list links.
      for (uint32_t k = 0; k < node->inputCount; ++k) node->input(k) = instantiate(engine, engine.patch[index + 1 + k], mode);
      mode = globalMode;
      continue;
    }
    if (mode == globalMode) return nullptr;  // a per-voice record seen from the shared graph
    mode = globalMode;
  }
}

namespace {

void markVoiceNodes(Node* node, std::vector<Node*>& marked) {
  if (!node || node->isGlobal != 0) return;
  node->isGlobal = 1;
  marked.push_back(node);
  for (uint32_t k = 0; k < node->inputCount; ++k) markVoiceNodes(node->input(k), marked);
}

}  // namespace

void freeVoiceGraph(Engine& engine, Node* node) {
  // Releases happen after the walk, so a node reached twice (shared inputs,
  // feedback cycles) is still readable as marked.
  std::vector<Node*> marked;
  markVoiceNodes(node, marked);
  for (Node* n : marked) {
    if (ReleaseFn release = NodeTypeTable[n->type].release)
      release(engine, *n);
    else
      freeBlock(engine, n->buffer);
    freeNode(engine, n);
  }
}

SongHeader readSongHeader(std::span<const uint8_t> song) {
  SongHeader header{};
  std::memcpy(&header.tempo, song.data(), 4);
  std::memcpy(&header.songLength, song.data() + 4, 4);
  std::memcpy(&header.tickLength, song.data() + 8, 4);
  std::memcpy(&header.eventBytes, song.data() + 12, 4);
  return header;
}

uint64_t renderedFrameCount(const SongHeader& header) { return renderedFrames(header.songLength, header.tickLength); }

std::vector<std::string> synthInit(Engine& engine, std::span<uint8_t> song, std::span<const uint16_t> patch, PatchIndices indices,
               std::span<const uint8_t> dlsFile) {
  engine.random = RandomState{};
  engine.nodeTable = static_cast<Node**>(allocBlock(engine, sizeof(Node*) * indices.constEnd));
  engine.voiceStampTable = static_cast<uint32_t*>(allocBlock(engine, sizeof(uint32_t) * indices.constEnd));
  engine.sampleCounter = 1;
  engine.patch = patch.data();
  engine.patchWords = patch.size();
  engine.monoStart = indices.monoStart;
  engine.constEnd = indices.constEnd;
  engine.song = song.data();

  // Event bytes are delta-coded: each stored byte adds to a running sum.
  SongHeader header = readSongHeader(song);
  uint8_t running = 0;
  for (uint32_t i = 0; i < header.eventBytes; ++i) {
    running = static_cast<uint8_t>(running + song[songHeaderBytes + i]);
    song[songHeaderBytes + i] = running;
  }

  uint32_t i = indices.monoStart;
  for (; i < indices.stereoStart; i += 2) createNode(engine, type::Constant, 1, i, 1);
  for (; i < indices.constEnd; i += 4) createNode(engine, type::Constant, 2, i, 1);

  instantiate(engine, rootWord, globalMode);

  // Attached byte blocks name their owner node; the bytes stay in the stream.
  uint32_t cursor = indices.constEnd;
  uint32_t count = patch[cursor++];
  for (uint32_t entry = 0; entry < count; ++entry) {
    uint32_t owner = patch[cursor];
    uint32_t length = patch[cursor + 1];
    Node* node = instantiate(engine, owner, globalMode);
    node->extra = reinterpret_cast<const uint8_t*>(patch.data() + cursor + 2);
    cursor += 2 + (length + 1) / 2;
  }

  // The sample records follow the attached blocks.
  std::vector<std::string> problems = loadSongSamples(engine, patch.data() + cursor);
  loadDlsWaves(engine, dlsFile);
  return problems;
}

RenderFpMode::RenderFpMode() : saved_(_mm_getcsr() & 0xFFC0u) { _mm_setcsr(0xFFC0u); }
RenderFpMode::~RenderFpMode() { _mm_setcsr(saved_); }

}  // namespace dvz
