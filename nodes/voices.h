// The voice manager's table and the state of the nodes at the edges of a
// voice graph.
#pragma once

#include <string>

#include <cstdint>

#include "engine/node.h"
#include "engine/patch_format.h"
#include "engine/voice_slot.h"

namespace dvz {

// VoiceManager (3) and ChannelOutput (1) are in engine/node.h, since the
// patch layout is built from them.
namespace type {
constexpr uint32_t VoiceOut = 4, FlagProbe = 27, VoiceFreq = 65, VoiceNoteValue = 66, VoiceVelocity = 67,
                   VoiceTrigger = 68, VoiceGate = 69, VoiceSpare = 70;
}

// The voice input and the voice count field are in engine/node.h.
namespace voiceManager {
constexpr int transpose = 1, glide = 2, ticked = 3, inputCount = 4;
constexpr int paramWords = 2;
constexpr ParamBits lowKey{0, 8}, highKey{8, 8};
}
namespace channelOutput {
constexpr int signal = 0, gain = 1, inputCount = 2;
}
namespace voiceOut {
constexpr int signal = 0, amplitude = 1, alive = 2, inputCount = 3;
}
namespace flagProbe {
constexpr int source = 0, inputCount = 1;
}
namespace voiceParam {
constexpr int scale = 0, inputCount = 1;
constexpr uint32_t pairBase = 62;  // type pairBase + n reads pair n of the current voice's slot
}

// The voice manager's buffer begins with this table.
struct VoiceTable {
  int32_t activeCount;
  VoiceSlot* legatoVoice;
  uint32_t keysDirty;
  int32_t heldCount;
  int32_t lowestKey, highestKey;
  uint32_t keySerial[keyCount];
  int32_t activeVoices[maxVoicesPerManager];
  alignas(16) VoiceSlot slots[maxVoicesPerManager];
};
constexpr size_t workBufferBytes = 314880;  // the shared work buffer size
static_assert(sizeof(VoiceTable) <= workBufferBytes);

struct VoiceManagerState {
  uint32_t noteOffQueue[noteQueueSize];  // note in bits 0-7
  uint32_t noteOnQueue[noteQueueSize];   // note | velocity << 8
  StereoPair pitchFactor;                 // fastExp2 of the transpose input
  uint32_t noteOffCount, noteOnCount;     // queued entries
  StereoPair glideLength;                 // glide in samples; 0 = polyphonic
};

struct ChannelOutputState {
  StereoPair awake;  // all bits set while the channel is evaluated
  StereoPair level;  // smoothed absolute output
};

inline VoiceTable& voiceTable(Node& manager) { return *reinterpret_cast<VoiceTable*>(manager.buffer); }

void initWorkBuffer(Engine&, Node&);
size_t workBufferBlockBytes(ConstantInputs);
void tickVoiceManager(Engine&, Node&);
std::string checkVoiceManagerParams(const uint16_t* params, size_t available, ConstantInputs);
void tickChannelOutput(Engine&, Node&);
void tickVoiceOut(Engine&, Node&);
void tickFlagProbe(Engine&, Node&);
void tickVoiceParam(Engine&, Node&);

}  // namespace dvz
