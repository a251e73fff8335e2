// Helper of the playback test (run_playback_test.sh):
//   playback_check make-song FILE SECONDS   writes the test song as a .dvz
//   playback_check compare RECORDING WAV    compares a raw float stereo
//                                           recording of the sound device with
//                                           the player's WAV file
// The comparison finds where the sound starts and ends in each, then wants
// the same length, the same level and the same samples.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/output_file.h"
#include "tests/playback/test_song.h"

namespace {

constexpr float silence = 1e-3f;          // below any sample of the sounding part
constexpr long lengthToleranceFrames = 2;  // the sound device may not move a single frame
constexpr double levelToleranceDb = 0.05;
constexpr float sampleTolerance = 1e-4f;  // room for a sound server that converts formats

std::vector<float> readFloats(const char* path, size_t skipBytes) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < skipBytes) return {};
  std::vector<float> samples((bytes.size() - skipBytes) / sizeof(float));
  std::memcpy(samples.data(), bytes.data() + skipBytes, samples.size() * sizeof(float));
  return samples;
}

struct Sound {
  long first = -1, last = -1;  // frames
  long length() const { return last - first + 1; }
};

Sound findSound(const std::vector<float>& samples) {
  Sound sound;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) <= silence) continue;
    long frame = static_cast<long>(i / 2);
    if (sound.first < 0) sound.first = frame;
    sound.last = frame;
  }
  return sound;
}

double rms(const std::vector<float>& samples, const Sound& sound) {
  double sum = 0;
  for (long i = 2 * sound.first; i < 2 * (sound.last + 1); ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / (2.0 * sound.length()));
}

int compare(const char* recordingPath, const char* wavPath) {
  std::vector<float> recording = readFloats(recordingPath, 0);
  std::vector<float> rendered = readFloats(wavPath, dvz::wavHeaderBytes);
  Sound heard = findSound(recording), played = findSound(rendered);
  std::printf("rendered: %zu frames, sound from frame %ld for %ld frames\n", rendered.size() / 2, played.first,
              played.length());
  std::printf("recorded: %zu frames, sound from frame %ld for %ld frames\n", recording.size() / 2, heard.first,
              heard.length());
  if (played.first < 0 || heard.first < 0) {
    std::printf("FAIL: %s\n", played.first < 0 ? "the render is silent" : "nothing was heard");
    return 1;
  }
  bool ok = true;
  if (std::labs(heard.length() - played.length()) > lengthToleranceFrames) {
    std::printf("FAIL: the sound lasts %ld frames in the recording, %ld in the render\n", heard.length(),
                played.length());
    ok = false;
  }
  double levelDb = 20 * std::log10(rms(recording, heard) / rms(rendered, played));
  std::printf("level of the recording against the render: %+.4f dB\n", levelDb);
  if (std::fabs(levelDb) > levelToleranceDb) {
    std::printf("FAIL: the level differs by more than %.2f dB\n", levelToleranceDb);
    ok = false;
  }
  float largest = 0;
  long compared = std::min(heard.length(), played.length());
  for (long i = 0; i < 2 * compared; ++i)
    largest = std::max(largest, std::fabs(recording[2 * heard.first + i] - rendered[2 * played.first + i]));
  std::printf("largest sample difference: %g\n", largest);
  if (largest > sampleTolerance) {
    std::printf("FAIL: the recording is not the rendered sound\n");
    ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "make-song") == 0) {
    std::string error;
    if (dvz::saveSongFile(argv[2], dvz::testsong::makeArpeggioSong(std::atof(argv[3])), error)) return 0;
    std::fprintf(stderr, "playback_check: %s\n", error.c_str());
    return 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: playback_check make-song FILE SECONDS | compare RECORDING WAV\n");
  return 2;
}
