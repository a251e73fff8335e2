// Voice slots and the voice manager's table, shared by the voice manager,
// the sequencer's dispatch and every node that reads the current voice.
#pragma once

#include <cstdint>

#include "engine/node.h"

namespace dvz {

// Thirteen pairs: pair 0 holds the header fields, pairs 1 to 12 the per-note
// values in their fixed order (VoiceParam type 62 + n reads pair n).
struct VoiceSlot {
  int32_t note;        // note played, -1 once released
  uint32_t serial;     // voiceSerial at allocation; older voices are smaller
  Node* root;          // root of the voice's private graph; null when free
  StereoPair baseFreq;   // 1: note frequency in cycles per sample
  StereoPair noteLevel;  // 2: note / 128
  StereoPair freq;       // 3: baseFreq * pitchFactor, every sample
  StereoPair noteValue;  // 4: noteLevel + transpose input, every sample
  StereoPair velocity;   // 5: velocity / 128
  StereoPair trigger;    // 6: 1 on the voice's first sample, then 0
  StereoPair gate;       // 7: 1 while held
  StereoPair spare;      // 8: never written
  StereoPair glideFrom;  // 9: note the current glide started at
  StereoPair glideTo;    // 10: note the glide heads for
  StereoPair glideNote;  // 11: current glided note
  StereoPair glideTime;  // 12: samples since the glide started

  const StereoPair& pair(int n) const { return reinterpret_cast<const StereoPair*>(this)[n]; }
};
static_assert(sizeof(VoiceSlot) == 13 * 16);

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

// A note event of the channel wakes its output stage.
void wakeChannelOutput(Node& output);

inline VoiceTable& voiceTable(Node& manager) { return *reinterpret_cast<VoiceTable*>(manager.buffer); }

}  // namespace dvz
