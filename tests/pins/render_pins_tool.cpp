// duvidize_render_pins: writes the render pins of every song source in the
// repository, or shows where two WAV renders of the same song first differ.
//   duvidize_render_pins update REPOSITORY PINFILE
//   duvidize_render_pins compare OLD.wav NEW.wav
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/pins/render_pins.h"

namespace {

// Compares the two renders sample by sample as raw bits, so a zero that changed sign or a
// different NaN counts as a change. Returns 2 when either file cannot be read, 1 at the first
// difference or a length mismatch, and 0 when both are the same.
int compare(const char* oldPath, const char* newPath) {
  std::vector<float> before, after;
  if (!dvz::pins::readWavFrames(oldPath, before) || !dvz::pins::readWavFrames(newPath, after)) {
    std::fprintf(stderr, "cannot read %s or %s\n", oldPath, newPath);
    return 2;
  }
  size_t common = std::min(before.size(), after.size());
  for (size_t i = 0; i < common; ++i) {
    if (std::memcmp(&before[i], &after[i], sizeof(float)) != 0) {
      // Samples are interleaved stereo, so sample i belongs to frame i/2. For example, sample
      // 88201 is the right channel of frame 44100, which is reported as 1.000 s with both of its
      // channels.
      size_t frame = i / 2;
      std::printf("%s: first changed frame %zu (%.3f s): was (%.9g, %.9g), now (%.9g, %.9g)\n", newPath, frame,
                  static_cast<double>(frame) / 44100.0, before[2 * frame], before[2 * frame + 1], after[2 * frame],
                  after[2 * frame + 1]);
      return 1;
    }
  }
  // Reached only when the shorter render is a prefix of the longer one. The lengths are printed in
  // frames, the new render's first.
  if (before.size() != after.size()) {
    std::printf("%s: same frames as far as both go, but %zu frames instead of %zu\n", newPath, after.size() / 2,
                before.size() / 2);
    return 1;
  }
  std::printf("%s: unchanged\n", newPath);
  return 0;
}

// Renders each pinned source in sorted order. The first song that fails to build or render stops
// the update before the pin file is written, so an existing pin file stays as it was.
int update(const std::string& repository, const std::string& pinFile) {
  std::vector<dvz::pins::RenderPin> pins;
  for (const std::string& song : dvz::pins::pinnedSources(repository)) {
    std::vector<float> frames;
    std::string error;
    if (!dvz::pins::renderSource(repository, song, frames, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    pins.push_back(dvz::pins::pinOf(song, frames));
  }
  std::ofstream(pinFile) << dvz::pins::formatPins(pins);
  std::printf("wrote %zu render pins to %s\n", pins.size(), pinFile.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Anything other than exactly two operands after update or compare prints the usage line and
  // returns 2, the same status as an unreadable WAV file in compare.
  std::string command = argc > 1 ? argv[1] : "";
  if (argc == 4 && command == "update") return update(argv[2], argv[3]);
  if (argc == 4 && command == "compare") return compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: duvidize_render_pins update REPOSITORY PINFILE | compare OLD.wav NEW.wav\n");
  return 2;
}
