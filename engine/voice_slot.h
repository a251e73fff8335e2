// What the engine knows of voices: the slot the current voice is read from,
// and the two entry points the sequencer calls into the voice manager. The
// voice manager itself lives in nodes/voices.cpp, which defines them.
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

// A note event of the channel wakes its output stage.
void wakeChannelOutput(Node& output);
// Queues a note event at a voice manager for its next control tick; false
// (nothing queued) when the note lies outside the manager's key range.
bool queueNoteEvent(Engine& engine, Node& manager, uint8_t note, uint8_t velocity, bool isNoteOn);

}  // namespace dvz
