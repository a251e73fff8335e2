// The voice manager's table and the state of the nodes at the edges of a
// voice graph.
#pragma once

#include <cstdint>

#include "engine/node.h"
#include "engine/voice_slot.h"

namespace dvz {

constexpr int maxVoicesPerManager = 64;
constexpr int voiceQueueSize = 32;

// The voice manager's buffer begins with this table.
struct VoiceTable {
  int32_t activeCount;
  VoiceSlot* legatoVoice;
  uint32_t keysDirty;
  int32_t heldCount;
  int32_t lowestKey, highestKey;
  uint32_t keySerial[128];
  int32_t activeVoices[maxVoicesPerManager];
  alignas(16) VoiceSlot slots[maxVoicesPerManager];
};
constexpr size_t workBufferBytes = 314880;  // the shared work buffer size
static_assert(sizeof(VoiceTable) <= workBufferBytes);

struct VoiceManagerState {
  uint32_t noteOffQueue[voiceQueueSize];  // note in bits 0-7
  uint32_t noteOnQueue[voiceQueueSize];   // note | velocity << 8
  StereoPair pitchFactor;                 // fastExp2 of the transpose input
  uint32_t noteOffCount, noteOnCount;     // queued entries
  StereoPair glideLength;                 // glide in samples; 0 = polyphonic
};

struct ChannelOutputState {
  StereoPair awake;  // all bits set while the channel is evaluated
  StereoPair level;  // smoothed absolute output
};

inline VoiceTable& voiceTable(Node& manager) { return *reinterpret_cast<VoiceTable*>(manager.buffer); }

}  // namespace dvz
