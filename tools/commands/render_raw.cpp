// render-raw: renders a bare patch stream and song stream, exactly as the
// engine reads them, into a WAV file. For experts and for testing the
// stream formats themselves.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "base/output_file.h"
#include "base/read_file.h"
#include "engine/render.h"
#include "platform/speech.h"
#include "song/song_file.h"
#include "engine/validate.h"
#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"

namespace dvz {
namespace {

// Printed by --help through reportUsage; the subcommand table in duvidize_song.cpp carries the
// same text for the top-level help.
constexpr const char* usage = "render-raw --patch PATCH.bin --song SONG.bin --indices MONO,STEREO,CONSTEND -o OUT.wav";

// Both prefix the message with "render-raw". failUsage exits with exitUsage for bad arguments, and
// failFile exits with exitBadFile for unreadable, invalid or unwritable files.
int failUsage(const std::string& message) { return reportError("render-raw", message, exitUsage); }
int failFile(const std::string& message) { return reportError("render-raw", message, exitBadFile); }

// Takes exactly three unsigned decimal numbers split by single commas. "3,7,12" gives {3,7,12}.
// "3,7" fails at the second comma check, " 3,7,12" fails because from_chars skips no spaces, and a
// value past uint32_t fails on ec. `out` is left unchanged on failure.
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
  // Trailing text such as "3,7,12x" is rejected here.
  if (p != end) return false;
  out = {values[0], values[1], values[2]};
  return true;
}

}  // namespace

// `argv` holds only this subcommand's arguments, because main passes argv + 2, so the scan starts
// at 0. If an option is repeated, the last value wins.
int runRenderRaw(int argc, char** argv) {
  std::string patchPath, songPath, indicesText, outPath;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the option's value and advances `i`, so the loop does not read
    // that value as an option. Returns false when the option is the last argument.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "-h" || arg == "--help")
      return reportUsage("render-raw", usage, "");
    else if (arg == "--patch")
      ok = value(patchPath);
    else if (arg == "--song")
      ok = value(songPath);
    else if (arg == "--indices")
      ok = value(indicesText);
    else if (arg == "-o")
      ok = value(outPath);
    else
      return failUsage("unknown argument '" + arg + "'");
    if (!ok) return failUsage("option " + arg + " needs a value");
  }
  if (patchPath.empty() || songPath.empty() || indicesText.empty() || outPath.empty())
    return failUsage("give --patch, --song, --indices and -o");
  PatchIndices indices;
  if (!parseIndices(indicesText, indices))
    return failUsage("--indices '" + indicesText + "' is not three numbers MONO,STEREO,CONSTEND");

  std::string error;
  std::vector<uint8_t> patchBytes, song;
  // The || stops at the first failure, so `error` describes only that file.
  if (!readLimitedInputFile(patchPath, patchBytes, error, maxSongFileBytes, "a patch stream") ||
      !readLimitedInputFile(songPath, song, error, maxSongFileBytes, "a song stream"))
    return failFile(error);
  // The patch is stored as little-endian 16-bit words: the bytes 0x34 0x12 become 0x1234.
  if (patchBytes.size() % 2 != 0) return failFile(patchPath + ": odd number of bytes, not 16-bit words");
  std::vector<uint16_t> patch(patchBytes.size() / 2);
  for (size_t i = 0; i < patch.size(); ++i) patch[i] = static_cast<uint16_t>(patchBytes[2 * i] | patchBytes[2 * i + 1] << 8);

  // Only the first problem is reported.
  std::vector<std::string> problems = validatePatch(patch, indices);
  if (!problems.empty()) return failFile(patchPath + ": " + problems.front());
  problems = validateSong(song);  // also holds the length to maxSongFrames
  if (!problems.empty()) return failFile(songPath + ": " + problems.front());

  OutputFile output;
  // Refuses an output path that names either input, and opens the output before anything is
  // rendered.
  if (outputIsAnInput(outPath, {patchPath, songPath}, error) || !output.open(outPath, error)) return failFile(error);
  const int32_t songLength = readSongHeader(song).songLength;
  // The WAV header is written first and sized from the header's song length; a negative length
  // gives 0.
  if (!output.write(wavHeader(songLength > 0 ? static_cast<uint32_t>(songLength) : 0), error)) return failFile(error);
  SongRender render(song, patch, indices, {}, speakMarkup, false, writeInto(output));
  // Sample problems are only printed; they do not stop the render.
  for (const std::string& problem : render.sampleProblems()) std::fprintf(stderr, "duvidize-song render-raw: %s\n", problem.c_str());
  // The render must finish before its error is read and before the output is committed.
  render.wait();
  if (!render.error().empty()) return failFile(render.error());
  if (!output.commit(error)) return failFile(error);
  return 0;
}

}  // namespace dvz
