#include "engine/render.h"

#include <algorithm>
#include <chrono>

namespace dvz {

SongRender::SongRender(std::span<const uint8_t> song, std::span<const uint16_t> patch, PatchIndices indices,
                       std::span<const uint8_t> dlsFile, SpeechFn speak)
    : song_(song.begin(), song.end()), engine_(std::make_unique<Engine>()) {
  engine_->speak = speak;
  const SongHeader header = readSongHeader(song_);
  songFrames_ = header.songLength > 0 ? static_cast<uint32_t>(header.songLength) : 0;
  // At least one frame, so that even an empty song's buffer has an address
  // to hand to a sound device.
  output_.assign(std::max<uint64_t>(renderedFrameCount(header), 1) * 2, 0.0f);
  sampleProblems_ = synthInit(*engine_, song_, patch, indices, dlsFile);
  thread_ = std::thread([this] {
    auto start = std::chrono::steady_clock::now();
    renderThread(*engine_, output_.data());
    secondsTaken_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
}

SongRender::~SongRender() { wait(); }

void SongRender::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace dvz
