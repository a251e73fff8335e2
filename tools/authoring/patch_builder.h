// Lays out a patch stream from symbolic nodes, so that nobody counts words
// by hand. The fixed head is generated as engine/patch_format.h lays it out:
// the root, the sixteen channel output stages, the sixteen channel nodes.
// Other records follow in creation order; constants are pooled by value
// into the mono and stereo regions in order of first use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/patch_format.h"

namespace dvz {

struct PatchRef {
  uint32_t id = UINT32_MAX;
  bool valid() const { return id != UINT32_MAX; }
  bool operator==(const PatchRef&) const = default;
};

enum class Scope { perVoice, global };

struct BuiltPatch {
  std::vector<uint16_t> words;   // from word 0 through the 0xDEAD end word
  PatchIndices indices;
  std::vector<uint32_t> wordOf;  // word index of each PatchRef id
  uint32_t wordIndex(PatchRef ref) const { return wordOf.at(ref.id); }
};

class PatchBuilder {
 public:
  PatchBuilder();

  // A node record. Inputs may be left out and set later (for feedback cycles).
  PatchRef node(uint32_t type, Scope scope, std::vector<PatchRef> inputs = {}, std::vector<uint16_t> params = {});
  void setInputs(PatchRef node, std::vector<PatchRef> inputs);
  void setParams(PatchRef node, std::vector<uint16_t> params);

  PatchRef constant(float value);
  PatchRef constant(float left, float right);

  // The fixed head. By default the root is Mul(master, 1.0) where master is a
  // global Sum of the sixteen channel outputs, each channel output is
  // ChannelOutput(channel node, 1.0), and every channel node is a Sum with
  // no inputs until voice managers are added.
  PatchRef root() const { return root_; }
  PatchRef channelOutput(int channel) const { return PatchRef{1u + static_cast<uint32_t>(channel)}; }
  PatchRef channelNode(int channel) const { return PatchRef{17u + static_cast<uint32_t>(channel)}; }
  PatchRef master() const { return master_; }
  // The root must have at most 2 inputs and no parameter words (it has 3 words).
  void setRoot(uint32_t type, std::vector<PatchRef> inputs);
  void addVoiceManager(int channel, PatchRef manager);

  void attachBytes(PatchRef node, std::vector<uint8_t> bytes);
  void addSample(uint16_t slot, int32_t rate, int32_t averageBytesPerSecond, std::vector<uint8_t> data);

  BuiltPatch build() const;

 private:
  struct Record {
    uint32_t type = 0;
    bool global = false;
    bool isConstant = false;
    bool stereo = false;
    float left = 0, right = 0;
    std::vector<PatchRef> inputs;
    std::vector<uint16_t> params;
  };
  struct Attachment {
    PatchRef node;
    std::vector<uint8_t> bytes;
  };
  struct Sample {
    uint16_t slot;
    int32_t rate, averageBytesPerSecond;
    std::vector<uint8_t> data;
  };
  PatchRef add(Record record);
  PatchRef constant(float left, float right, bool stereo);

  std::vector<Record> records_;
  std::vector<Attachment> attachments_;
  std::vector<Sample> samples_;
  PatchRef root_, master_;
};

// Song stream builder: events per channel, laid out as note-off, note-on and
// controller records per channel, delta-coded, with the end marker.
struct SongEvent {
  uint32_t tick;
  uint8_t channel;
  enum Kind : uint8_t { noteOff, noteOn, controller } kind;
  uint8_t value;     // note or controller value
  uint8_t velocity;  // note-on only
  uint8_t slot;      // controller only
};
std::vector<uint8_t> buildSongStream(float tempo, int32_t songLength, uint32_t tickLength,
                                     std::vector<SongEvent> events);

}  // namespace dvz
