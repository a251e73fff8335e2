// The engine object: everything one synthesizer instance owns. Two engines in
// one process share nothing but the read-only constant pool.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "engine/kernels.h"
#include "engine/node.h"
#include "engine/patch_format.h"
#include "engine/voice_slot.h"

namespace dvz {

// The three word indices that divide a patch stream.
struct PatchIndices {
  uint32_t monoStart = 0;
  uint32_t stereoStart = 0;
  uint32_t constEnd = 0;
};

struct SongHeader {
  float tempo;
  int32_t songLength;   // frames to render, compared as signed
  uint32_t tickLength;  // frames per sequencer tick
  uint32_t eventBytes;  // delta-coded bytes after the header
};

SongHeader readSongHeader(std::span<const uint8_t> song);
// Frames renderThread writes: songLength rounded up to whole ticks (0 if <= 0).
uint64_t renderedFrameCount(const SongHeader& header);

// Speech for SpeechSample nodes: a text in speech markup in, 16-bit mono
// PCM at 44100 Hz out (empty when nothing can be spoken). The program that
// builds the engine supplies it (platform/speech.h); the engine itself
// knows no speech service.
using SpeechFn = std::vector<int16_t> (*)(std::string_view markup);

struct Engine {
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Kernels' state
  RandomState random;
  StereoPair songTempo = {0, 0};

  // Patch and node graph
  const uint16_t* patch = nullptr;
  size_t patchWords = 0;
  uint32_t monoStart = 0;
  uint32_t constEnd = 0;
  Node** nodeTable = nullptr;
  uint32_t* voiceStampTable = nullptr;
  uint32_t sampleCounter = 0;
  uint32_t voiceSerial = 0;
  // Set before synthInit to count node evaluations: every node then ticks
  // through countingTick, and the usual ticks stay free of the count.
  bool countEvaluations = false;
  uint64_t evaluations = 0;

  // Song stream and sequencer
  uint8_t* song = nullptr;  // decoded in place by synthInit
  uint32_t tickLength = 0;
  size_t eventCursor = 0;
  std::vector<uint32_t> channelCursor;
  std::vector<uint32_t> nextEventTime;
  StereoPair controllerSlots[controllerSlotCount] = {};
  std::atomic<uint8_t> renderDone{0};
  std::atomic<uint64_t> framesRendered{0};  // for progress displays; relaxed
  // Set from another thread to end the render after the tick under way.
  std::atomic<uint8_t> stopRequested{0};

  // Voices. Until a voice is evaluated, readers of the current voice see an
  // all-zero slot rather than nothing.
  VoiceSlot idleVoice{};
  VoiceSlot* currentVoice = &idleVoice;
  uint32_t noteOnSerial = 0;

  // Sample banks, filled by synthInit and only read afterwards. A filled
  // slot is (length, length) then the frames; a DLS wave is its frames only.
  StereoPair* sampleSlots[sampleSlotCount] = {};
  // Without a speech service, SpeechSample nodes yield empty samples.
  SpeechFn speak = nullptr;
  uint32_t waveLengths[dlsWaveCount] = {};
  const StereoPair* waveFrames[dlsWaveCount] = {};

  // Every block handed out by allocBlock and not yet freed; released with
  // the engine so that tests and tools can make many engines in one process.
  struct BlockHeader;
  BlockHeader* blocks = nullptr;

  // Blocks of ended voices kept for the next voice (keepBlock, reuseBlock):
  // clearing a fresh four-second delay line on every note-on costs more
  // than the note. Each is zero beyond its first dirtyBytes.
  struct SpareBlock {
    void* block;
    size_t size;
    size_t dirtyBytes;
  };
  std::vector<SpareBlock> spareBlocks;
};

// Zero-filled, 16-byte aligned memory owned by the engine.
void* allocBlock(Engine& engine, size_t size);
// What allocBlock takes from the system for a block of `size` bytes: the
// list header and the size rounded up to 16.
constexpr uint64_t blockFootprint(uint64_t size) { return 16 + ((size + 15) & ~uint64_t{15}); }
void freeBlock(Engine& engine, void* block);
// Keeps a block for reuseBlock instead of freeing it; only its first
// dirtyBytes may be non-zero.
void keepBlock(Engine& engine, void* block, size_t size, size_t dirtyBytes);
// Zero-filled like allocBlock, from a kept block of that size when there is
// one (clearing only its dirty part).
void* reuseBlock(Engine& engine, size_t size);
// Blocks currently allocated, kept ones included (for leak checks in tests
// and tools).
size_t liveBlockCount(const Engine& engine);

constexpr int perVoiceMode = 0;
constexpr int globalMode = 1;

// A node's tick while the engine counts evaluations: the type's own tick,
// then one count if it computed.
void countingTick(Engine& engine, Node& node);
// A zero-filled node record for `inputCount` inputs and the state of its
// type (given its parameter words), with type, inputCount and params set.
Node* allocNode(Engine& engine, uint32_t type, uint32_t inputCount, const uint16_t* params);
void freeNode(Engine& engine, Node* node);
Node* createNode(Engine& engine, uint32_t type, uint32_t inputCount, uint32_t index, uint32_t isGlobal);
Node* instantiate(Engine& engine, uint32_t index, int mode);
void freeVoiceGraph(Engine& engine, Node* node);

// Builds the engine. The song is decoded in place and must stay alive and
// writable; the patch must stay in place for the engine's life. Both must
// have passed validatePatch / validateSong: nothing is checked here. The
// DLS file's bytes (findDlsFile) are only read during the call; without
// them the DLS waves stay empty. Returns one line per song sample that
// could not be decoded (its slot stays silent), for the program to print.
std::vector<std::string> synthInit(Engine& engine, std::span<uint8_t> song, std::span<const uint16_t> patch, PatchIndices indices,
               std::span<const uint8_t> dlsFile = {});

// The sequencer's steps, exposed for tests.
bool advanceChannel(Engine& engine, uint32_t position, uint32_t recordIndex);
void dispatchNote(Engine& engine, uint32_t channel, uint8_t note, uint8_t velocity, bool isNoteOn);

// Renders the whole song into outputBuffer (renderedFrameCount frames of
// interleaved float stereo), then sets renderDone.
void renderThread(Engine& engine, float* outputBuffer);
// Takes frameCount frames (interleaved float stereo) from the render
// thread's buffer before it is filled again; false stops the render.
using TakeFrames = std::function<bool(const float* frames, uint64_t frameCount)>;
// Renders the song through a buffer of bufferFrames frames (a whole number
// of ticks): each time it is full, and at the end with what the last ticks
// put in it, takeFrames gets its frames. Then sets renderDone.
void renderThread(Engine& engine, float* buffer, uint64_t bufferFrames, const TakeFrames& takeFrames);

// The render thread's floating-point mode: all exceptions masked, rounding
// toward zero, flush-to-zero, denormals-are-zero. Restores the caller's mode.
class RenderFpMode {
 public:
  RenderFpMode();
  ~RenderFpMode();
  RenderFpMode(const RenderFpMode&) = delete;
  RenderFpMode& operator=(const RenderFpMode&) = delete;

 private:
  unsigned saved_;
};

// The usual prologue of a tick: false if the node was evaluated this sample.
inline bool beginTick(Engine& engine, Node& node) {
  if (node.stamp == engine.sampleCounter) return false;
  node.stamp = engine.sampleCounter;
  return true;
}
inline bool isControlTick(const Node& node) { return node.stamp % controlPeriod == 1; }
// Asks a node for its value of the current sample. Constants have no tick:
// most inputs are constants, and skipping their empty call saves a good
// part of all the calls made.
inline void evaluate(Engine& engine, Node& node) {
  if (node.tick) node.tick(engine, node);
}
inline void tickInput(Engine& engine, Node& node, int k) { evaluate(engine, *node.input(k)); }
// Ticks inputs 0 .. count-1 in order (the order decides who draws which
// random numbers first).
inline void tickInputs(Engine& engine, Node& node, int count) {
  for (int k = 0; k < count; ++k) tickInput(engine, node, k);
}
// Of inputs 0 .. count-1, those with a tick (bit k for input k). Only
// constants have none, so the set never changes once the node's inputs are
// in place: a hot tick can find it on its first call and keep it.
inline uint32_t tickedInputs(const Node& node, int count) {
  uint32_t mask = 0;
  for (int k = 0; k < count; ++k)
    if (node.input(k)->tick) mask |= 1u << k;
  return mask;
}
// Ticks the inputs of `mask` in order: the calls tickInputs makes, without
// asking every constant input again on every sample.
inline void tickInputsIn(Engine& engine, Node& node, uint32_t mask) {
  for (; mask != 0; mask &= mask - 1) tickInput(engine, node, std::countr_zero(mask));
}

// Reads the k-th parameter word pair as one little-endian 32-bit value.
inline uint32_t paramDword(const Node& node, int k) {
  return patchDword(node.params, k);
}

}  // namespace dvz
