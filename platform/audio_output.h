// The sound device as the player uses it: one caller-owned buffer of 32-bit
// float stereo frames at 44100 Hz, played from its start without further
// calls, and the position the listener has reached in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dvz {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;  // stops playback at once

  // Starts playing frames 0 .. frameCount - 1 of the interleaved buffer, which
  // must stay in place while the output exists. False if the device refused.
  virtual bool play(const float* frames, uint32_t frameCount) = 0;
  // Frames heard since play started, at most frameCount.
  virtual uint32_t position() = 0;
};

// The default output device, opened but not yet playing; null with a short
// reason when there is none. The sound libraries' own diagnostics are kept
// off the console.
std::unique_ptr<AudioOutput> openAudioOutput(std::string& reason);

}  // namespace dvz
