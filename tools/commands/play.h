// play: a song source or song file to the sound device at once. Every
// contact with the outside (sound device, clock, keys, file stamps, console)
// goes through PlaySystem, so that tests drive a whole run with a scripted
// device and clock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "platform/audio_output.h"

namespace dvz {

// What --watch compares: a save that replaces the file changes the inode, an
// edit in place the time or the size. exists is false for a missing file.
struct FileStamp {
  bool exists = false;
  int64_t modifiedNanoseconds = 0;
  int64_t size = 0;
  ino_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp fileStamp(const std::string& path);

struct PlaySystem {
  // Null with a reason when there is no sound device.
  std::function<std::unique_ptr<AudioOutput>(std::string& reason)> openAudio;
  std::function<double()> seconds;  // a steady clock
  std::function<void(uint32_t milliseconds)> sleep;
  std::function<bool()> stopPressed;  // Escape or q since the last call
  std::function<FileStamp(const std::string& path)> stamp = fileStamp;
  std::function<void(std::string_view)> writeErr;  // messages and the progress line
  bool showProgress = true;                         // false: messages only (not a terminal)
  SpeechFn speak = nullptr;
  const char* dlsVariable = nullptr;  // $DUVIDIZE_DLS
};

constexpr uint32_t headStartPollMilliseconds = 10;
constexpr uint32_t progressMilliseconds = 100;
constexpr uint32_t watchMilliseconds = 200;
// The margin of the head-start rule: the render's estimated time is taken
// this many times, and this much sound must already be ready.
constexpr double headStartFactor = 1.5;
constexpr double headStartMarginSeconds = 0.25;

// The head-start rule. Rendering runs at a measured speed (frames per second
// of wall time), the sound from `fromFrame` at the sample rate; both move
// linearly, so the render stays ahead of every frame still to come if it is
// ahead at the two ends: the sound already rendered lasts the margin, and
// the estimated time to render the rest, times the factor, plus the margin,
// is no longer than the sound takes to reach the song's end.
bool safelyAhead(uint64_t framesRendered, double secondsRendering, uint32_t fromFrame, uint32_t songFrames);

// "83.5", "1:05", "1:23.5" (minutes:seconds, at most 6 decimals) as a frame
// count; false if the text is no such time.
bool parsePlayTime(std::string_view text, uint64_t& frames);
// "1:23.5": minutes, seconds and tenths, rounded down.
std::string formatPlayTime(uint64_t frames);

// The command after its name. Returns the exit status.
int playCommand(const std::vector<std::string>& arguments, PlaySystem& system);

}  // namespace dvz
