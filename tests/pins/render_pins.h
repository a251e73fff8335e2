// Pinned renders: every song source kept in the repository is compiled and
// rendered, and the rendered frames are reduced to one hash per second of
// sound. A refactor or a speed-up must leave every hash alone; a change of
// sound comes with new pins (scripts/pin-renders.sh writes them and shows
// the first frame that changed).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"

namespace dvz::pins {

constexpr uint64_t framesPerChunk = 44100;

struct RenderPin {
  std::string song;  // source path relative to the repository
  uint64_t frames = 0;
  std::vector<uint64_t> chunkHashes;  // one per second, the last one shorter
};

// The sources whose renders are pinned: the examples, the embedded song and
// the songs kept only to be pinned (tests/pins/songs).
inline std::vector<std::string> pinnedSources(const std::filesystem::path& repository) {
  std::vector<std::string> sources;
  for (const char* folder : {"examples", "song", "tests/pins/songs"}) {
    for (const auto& entry : std::filesystem::directory_iterator(repository / folder))
      if (entry.path().extension() == ".dvs")
        sources.push_back(std::filesystem::relative(entry.path(), repository).generic_string());
  }
  std::sort(sources.begin(), sources.end());
  return sources;
}

// FNV-1a over the bytes of the frames: any changed bit changes the hash.
inline uint64_t hashFrames(const float* samples, size_t count) {
  uint64_t hash = 0xcbf29ce484222325ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(samples);
  for (size_t i = 0; i < count * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return hash;
}

// The samples of a WAV file the player or `render` wrote (after its 44-byte
// header); false when it cannot be read.
inline bool readWavFrames(const std::string& path, std::vector<float>& samples) {
  constexpr size_t wavHeader = 44;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() < wavHeader) return false;
  samples.resize((bytes.size() - wavHeader) / sizeof(float));
  std::memcpy(samples.data(), bytes.data() + wavHeader, samples.size() * sizeof(float));
  return true;
}

// Builds and renders one source with the built duvidize-song, as a user
// does, each song in a process of its own (speech is only the same from one
// fresh process to the next); the frames are interleaved stereo, the song's
// length of them, as the WAV file holds them.
inline bool renderSource(const std::filesystem::path& repository, const std::string& song, std::vector<float>& frames,
                         std::string& error) {
  test::ScratchDir dir("pin");
  const std::string tool = DVZ_BINARY_DIR "/tools/duvidize-song";
  const std::string built = dir.file("song.dvz"), wav = dir.file("song.wav");
  const std::string command = tool + " build '" + (repository / song).string() + "' -o '" + built + "' && " + tool +
                              " render '" + built + "' -o '" + wav + "' 2>" + dir.file("stderr.txt");
  if (std::system(command.c_str()) != 0) {
    error = song + ": does not build or render";
    return false;
  }
  if (!readWavFrames(wav, frames)) {
    error = song + ": the render wrote no WAV file";
    return false;
  }
  return true;
}

inline RenderPin pinOf(const std::string& song, const std::vector<float>& frames) {
  RenderPin pin{song, frames.size() / 2, {}};
  for (uint64_t start = 0; start < pin.frames; start += framesPerChunk) {
    uint64_t count = std::min(framesPerChunk, pin.frames - start);
    pin.chunkHashes.push_back(hashFrames(frames.data() + 2 * start, 2 * count));
  }
  return pin;
}

// One line per song: path, frame count, then the hash of each second.
inline std::string formatPins(const std::vector<RenderPin>& pins) {
  std::string text = "# Render pins, one hash per second of sound; regenerate with scripts/pin-renders.sh\n";
  for (const RenderPin& pin : pins) {
    text += pin.song + " " + std::to_string(pin.frames);
    for (uint64_t hash : pin.chunkHashes) {
      char hex[20];
      std::snprintf(hex, sizeof hex, " %016llx", static_cast<unsigned long long>(hash));
      text += hex;
    }
    text += "\n";
  }
  return text;
}

inline std::vector<RenderPin> parsePins(const std::string& text) {
  std::vector<RenderPin> pins;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    RenderPin pin;
    fields >> pin.song >> pin.frames;
    std::string hex;
    while (fields >> hex) pin.chunkHashes.push_back(std::stoull(hex, nullptr, 16));
    pins.push_back(std::move(pin));
  }
  return pins;
}

// Empty when the render matches its pin, else what changed first.
inline std::string comparePin(const RenderPin& expected, const RenderPin& actual) {
  if (expected.frames != actual.frames)
    return actual.song + ": " + std::to_string(actual.frames) + " frames rendered, pinned " +
           std::to_string(expected.frames);
  for (size_t chunk = 0; chunk < expected.chunkHashes.size(); ++chunk) {
    if (expected.chunkHashes[chunk] != actual.chunkHashes[chunk])
      return actual.song + ": the sound changed within frames " + std::to_string(chunk * framesPerChunk) + " to " +
             std::to_string(std::min<uint64_t>((chunk + 1) * framesPerChunk, actual.frames) - 1) + " (second " +
             std::to_string(chunk) + "); scripts/pin-renders.sh shows the first changed frame and regenerates the pins";
  }
  return {};
}

}  // namespace dvz::pins
