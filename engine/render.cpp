#include "engine/render.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "engine/validate.h"

namespace dvz {
namespace {

// Each nested evaluation is one tick's frame (144 bytes at most in the
// optimised build; a RandomValue on a feedback loop nests twice) with a
// voice graph's instantiation below the deepest; validation holds the
// nesting to maxEvaluationDepth. 4 KiB a level leaves room for the
// sanitizer builds' larger frames; only the pages used are ever touched.
constexpr size_t renderStackBytes = maxEvaluationDepth * 4096;

}  // namespace

SongRender::SongRender(std::span<const uint8_t> song, std::span<const uint16_t> patch, PatchIndices indices,
                       std::span<const uint8_t> dlsFile, SpeechFn speak, bool countEvaluations, FrameSink sink)
    : sink_(std::move(sink)) {
  try {
    song_.assign(song.begin(), song.end());
    engine_ = std::make_unique<Engine>();
    engine_->speak = speak;
    engine_->countEvaluations = countEvaluations;
    const SongHeader header = readSongHeader(song_);
    songFrames_ = header.songLength > 0 ? static_cast<uint32_t>(header.songLength) : 0;
    // At least one frame, so that even an empty song's buffer has an address
    // to hand to a sound device.
    uint64_t bufferFrames = std::max<uint64_t>(renderedFrameCount(header), 1);
    if (sink_ && header.tickLength > 0) {
      const uint64_t ticks = (streamBufferFrames + header.tickLength - 1) / header.tickLength;
      bufferFrames = std::min(bufferFrames, ticks * header.tickLength);
    }
    output_.assign(bufferFrames * 2, 0.0f);
    sampleProblems_ = synthInit(*engine_, song_, patch, indices, dlsFile);
  } catch (const std::bad_alloc&) {
    fail(Failure::building);
    return;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, renderStackBytes);
  if (status == 0) status = pthread_create(&thread_, &attributes, &SongRender::run, this);
  pthread_attr_destroy(&attributes);
  if (status != 0) {
    startError_ = status;
    fail(Failure::starting);
  } else {
    running_ = true;
  }
}

void* SongRender::run(void* self) {
  SongRender& render = *static_cast<SongRender*>(self);
  auto start = std::chrono::steady_clock::now();
  try {
    if (render.sink_)
      renderThread(*render.engine_, render.output_.data(), render.output_.size() / 2,
                   [&render](const float* frames, uint64_t frameCount) { return render.sink(frames, frameCount); });
    else
      renderThread(*render.engine_, render.output_.data());
  } catch (const std::bad_alloc&) {
    render.failedAtFrame_ = render.framesRendered();
    render.fail(Failure::rendering);
  }
  render.secondsTaken_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return nullptr;
}

// The last tick's frames past the song's end are left out, as a WAV file
// of the song leaves them out.
bool SongRender::sink(const float* frames, uint64_t frameCount) {
  frameCount = std::min<uint64_t>(frameCount, songFrames_ - framesSunk_);
  framesSunk_ += frameCount;
  if (frameCount == 0 || sink_({frames, frameCount * 2}, sinkError_)) return true;
  failure_ = Failure::sinking;  // published by renderDone
  return false;
}

// Written before renderDone is released, so that done() publishes it.
void SongRender::fail(Failure failure) {
  failure_ = failure;
  if (engine_) engine_->renderDone.store(1, std::memory_order_release);
}

std::string SongRender::error() const {
  switch (failure_) {
    case Failure::none: return {};
    case Failure::building: return "out of memory while building the engine";
    case Failure::rendering:
      return "out of memory while rendering, after " + std::to_string(failedAtFrame_) + " of " +
             std::to_string(songFrames_) + " frames";
    case Failure::starting: return std::string("cannot start the render thread: ") + std::strerror(startError_);
    case Failure::sinking: return sinkError_;
  }
  return {};
}

SongRender::~SongRender() { wait(); }

void SongRender::stop() {
  if (engine_) engine_->stopRequested.store(1, std::memory_order_relaxed);
}

void SongRender::wait() {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  running_ = false;
}

}  // namespace dvz
