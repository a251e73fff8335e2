// render-raw: renders a bare patch stream and song stream, exactly as the
// engine reads them, into a WAV file. For experts and for testing the
// stream formats themselves.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/validate.h"
#include "player/output_file.h"
#include "tools/commands/commands.h"

namespace dvz {
namespace {

// Two hours of frames: more would not fit a float WAV file's 32-bit size
// fields anyway, and a corrupt length must not ask for tens of gigabytes.
constexpr uint64_t maxRenderFrames = 2ull * 3600 * 44100;

int fail(const std::string& message) {
  std::fprintf(stderr, "duvidize-song render-raw: %s\n", message.c_str());
  return 2;
}

bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    error = path + ": read error";
    return false;
  }
  return true;
}

bool parseIndices(const std::string& text, PatchIndices& out) {
  uint32_t values[3];
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, values[i]);
    if (ec != std::errc() || next == p) return false;
    p = next;
    if (i < 2) {
      if (p == end || *p != ',') return false;
      ++p;
    }
  }
  if (p != end) return false;
  out = {values[0], values[1], values[2]};
  return true;
}

}  // namespace

int runRenderRaw(int argc, char** argv) {
  std::string patchPath, songPath, indicesText, outPath;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--patch")
      ok = value(patchPath);
    else if (arg == "--song")
      ok = value(songPath);
    else if (arg == "--indices")
      ok = value(indicesText);
    else if (arg == "-o")
      ok = value(outPath);
    else
      return fail("unknown argument '" + arg + "'");
    if (!ok) return fail("option " + arg + " needs a value");
  }
  if (patchPath.empty() || songPath.empty() || indicesText.empty() || outPath.empty())
    return fail("usage: render-raw --patch PATCH.bin --song SONG.bin --indices MONO,STEREO,CONSTEND -o OUT.wav");
  PatchIndices indices;
  if (!parseIndices(indicesText, indices))
    return fail("--indices '" + indicesText + "' is not three numbers MONO,STEREO,CONSTEND");

  std::string error;
  std::vector<uint8_t> patchBytes, song;
  if (!readFile(patchPath, patchBytes, error) || !readFile(songPath, song, error)) return fail(error);
  if (patchBytes.size() % 2 != 0) return fail(patchPath + ": odd number of bytes, not 16-bit words");
  std::vector<uint16_t> patch(patchBytes.size() / 2);
  for (size_t i = 0; i < patch.size(); ++i) patch[i] = static_cast<uint16_t>(patchBytes[2 * i] | patchBytes[2 * i + 1] << 8);

  std::vector<std::string> problems = validatePatch(patch, indices);
  if (!problems.empty()) return fail(patchPath + ": " + problems.front());
  problems = validateSong(song);
  if (!problems.empty()) return fail(songPath + ": " + problems.front());

  SongHeader header = readSongHeader(song);
  uint64_t frames = renderedFrameCount(header);
  if (frames > maxRenderFrames)
    return fail(songPath + ": renders " + std::to_string(frames) + " frames, more than two hours");

  Engine engine;
  synthInit(engine, song, patch, indices);
  std::vector<float> output(frames * 2 + 2);
  std::thread renderer([&] { renderThread(engine, output.data()); });
  renderer.join();

  uint32_t saved = header.songLength > 0 ? static_cast<uint32_t>(header.songLength) : 0;
  if (!writeWavFile(outPath, output.data(), saved, error)) {
    std::fprintf(stderr, "duvidize-song render-raw: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace dvz
