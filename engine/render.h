// Rendering a whole song: the one path the player, `render` and `render-raw`
// share. The engine renders on its own thread, so a caller can play or show
// progress while it runs: into a buffer that holds every frame (to play
// from), or through a buffer of a few seconds whose frames go to a sink as
// they are rendered (to stream into a file in bounded memory).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace dvz {

// Called on the render thread with the next rendered frames (interleaved
// float stereo), in order, never past the song's length; false with error
// set stops the render.
using FrameSink = std::function<bool(std::span<const float> frames, std::string& error)>;

class SongRender {
 public:
  // Frames the streaming buffer holds (rounded up to whole ticks).
  static constexpr uint32_t streamBufferFrames = 2 * sampleRate;

  // Starts the render thread. The streams must have passed validatePatch and
  // validateSong (which also holds the length to maxSongFrames); the patch
  // must stay in place until the render is destroyed. The DLS file's bytes
  // are only read while the engine is built; `speak` gives SpeechSample
  // nodes their speech (null: they stay silent). Running out of memory
  // ends the render early with error() set. `countEvaluations` makes every
  // node tick through countingTick (slower; the frames are the same). With
  // a sink the frames stream to it and frames() is not the song; a sink's
  // error ends the render early with error() set to it.
  SongRender(std::span<const uint8_t> song, std::span<const uint16_t> patch, PatchIndices indices,
             std::span<const uint8_t> dlsFile = {}, SpeechFn speak = nullptr, bool countEvaluations = false,
             FrameSink sink = nullptr);
  ~SongRender();  // waits for the render thread
  SongRender(const SongRender&) = delete;
  SongRender& operator=(const SongRender&) = delete;

  // Without a sink: interleaved float stereo, zero-filled ahead of the
  // renderer, so that a sound device reaching past it plays silence.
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
  // Asks the render thread to end after the tick under way; the frames
  // stay incomplete and error() stays empty. For a listener who has
  // stopped, or a song that was replaced.
  void stop();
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
  FrameSink sink_;
  uint64_t framesSunk_ = 0;
  std::string sinkError_;
  std::vector<std::string> sampleProblems_;
  double secondsTaken_ = 0;
  // Kept as plain values: the render thread records a failure when memory
  // is short, and error() words it afterwards.
  enum class Failure { none, building, rendering, starting, sinking };
  Failure failure_ = Failure::none;
  uint64_t failedAtFrame_ = 0;
  int startError_ = 0;
  pthread_t thread_{};
  bool running_ = false;

  static void* run(void* self);
  bool sink(const float* frames, uint64_t frameCount);
  void fail(Failure failure);
};

}  // namespace dvz
