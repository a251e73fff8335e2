// Rendering a whole song: the one path the player, `render` and `render-raw`
// share. The engine renders on its own thread into a buffer that holds every
// frame, so a caller can play or show progress while it runs.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace dvz {

class SongRender {
 public:
  // Starts the render thread. The streams must have passed validatePatch and
  // validateSong (which also holds the length to maxSongFrames); the patch
  // must stay in place until the render is destroyed. The DLS file's bytes
  // are only read while the engine is built; `speak` gives SpeechSample
  // nodes their speech (null: they stay silent). Running out of memory
  // ends the render early with error() set. `countEvaluations` makes every
  // node tick through countingTick (slower; the frames are the same).
  SongRender(std::span<const uint8_t> song, std::span<const uint16_t> patch, PatchIndices indices,
             std::span<const uint8_t> dlsFile = {}, SpeechFn speak = nullptr, bool countEvaluations = false);
  ~SongRender();  // waits for the render thread
  SongRender(const SongRender&) = delete;
  SongRender& operator=(const SongRender&) = delete;

  // Interleaved float stereo, zero-filled ahead of the renderer, so that a
  // sound device reaching past it plays silence.
  const float* frames() const { return output_.data(); }
  // The song's length in frames: what a WAV file of the song holds.
  uint32_t songFrames() const { return songFrames_; }
  // Frames rendered so far (for progress displays; whole ticks, so it may
  // pass songFrames()).
  uint64_t framesRendered() const { return engine_ ? engine_->framesRendered.load(std::memory_order_relaxed) : 0; }
  bool done() const { return !engine_ || engine_->renderDone.load(std::memory_order_acquire) != 0; }
  // Waits for the render thread; afterwards frames() is complete unless
  // error() says why not.
  void wait();
  // One line, empty while nothing has gone wrong; valid once done().
  std::string error() const;
  // One line per song sample that could not be decoded (it plays as silence).
  const std::vector<std::string>& sampleProblems() const { return sampleProblems_; }
  // Wall-clock seconds the render thread took; valid after wait().
  double secondsTaken() const { return secondsTaken_; }
  // Node evaluations so far; 0 unless the render counts them.
  uint64_t evaluations() const { return engine_ ? engine_->evaluations : 0; }

 private:
  std::vector<uint8_t> song_;  // decoded in place by synthInit
  std::unique_ptr<Engine> engine_;
  std::vector<float> output_;
  uint32_t songFrames_ = 0;
  std::vector<std::string> sampleProblems_;
  double secondsTaken_ = 0;
  // Kept as plain values: the render thread records a failure when memory
  // is short, and error() words it afterwards.
  enum class Failure { none, building, rendering, starting };
  Failure failure_ = Failure::none;
  uint64_t failedAtFrame_ = 0;
  int startError_ = 0;
  pthread_t thread_{};
  bool running_ = false;

  static void* run(void* self);
  void fail(Failure failure);
};

}  // namespace dvz
