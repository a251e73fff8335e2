// render: the whole song into a WAV file as fast as the engine goes. The
// engine renders on a worker thread while this thread draws the progress
// bar, as the player does while it plays.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "base/dls_file.h"
#include "base/output_file.h"
#include "engine/render.h"
#include "engine/validate.h"
#include "nodes/samples.h"
#include "platform/speech.h"
#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"
#include "tools/formats/song_info.h"

namespace dvz {
namespace {

constexpr const char* usage = "render FILE.dvz -o OUT.wav [--dls FILE.dls]";
constexpr int barWidth = 40;
constexpr auto redrawInterval = std::chrono::milliseconds(100);

void drawProgress(uint64_t done, uint64_t total) {
  int filled = total ? static_cast<int>(done * barWidth / total) : barWidth;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(barWidth, '.');
  std::fprintf(stderr, "\r[%s] %3d%%  %s of %s", bar.c_str(), total ? static_cast<int>(done * 100 / total) : 100,
               formatDuration(static_cast<int64_t>(done)).c_str(), formatDuration(static_cast<int64_t>(total)).c_str());
  std::fflush(stderr);
}

}  // namespace

int runRender(int argc, char** argv) {
  Arguments args = parseArguments(argc, argv, {"-o", "--dls"});
  if (args.help) return reportUsage("render", usage, "");
  if (!args.error.empty()) return reportUsage("render", usage, args.error);
  if (args.positional.size() != 1) return reportUsage("render", usage, "give exactly one song file");
  if (!args.options.count("-o")) return reportUsage("render", usage, "no output file given (-o OUT.wav)");
  const std::string& path = args.positional[0];
  const std::string& outPath = args.options["-o"];

  OpenedSong opened;
  std::vector<std::string> problems = openSong(path, opened);
  if (!problems.empty()) {
    printErrorLines(problems);
    return exitBadFile;
  }
  // openSong has run validateSong, which holds the length to maxSongFrames.
  const SongHeader& header = opened.song.header;
  uint64_t frames = renderedFrameCount(header);

  DlsFile dls;
  std::string error;
  if (!findDlsFile(args.options["--dls"], std::getenv(dlsEnvironmentVariable), dls, error))
    return reportError("render", "DLS file: " + error, exitBadFile);
  if (dls.path.empty() && patchUsesNodeType(opened.file.patch, opened.file.indices, type::DlsWave))
    std::fprintf(stderr, "duvidize-song render: %s\n", noDlsFileNote().c_str());

  const bool interactive = ::isatty(STDERR_FILENO);
  SongRender render(opened.file.song, opened.file.patch, opened.file.indices, dls.bytes, speakMarkup);
  dls = DlsFile{};  // the engine has taken its waves
  for (const std::string& problem : render.sampleProblems()) std::fprintf(stderr, "duvidize-song render: %s\n", problem.c_str());
  while (!render.done()) {
    if (interactive) drawProgress(render.framesRendered(), frames);
    std::this_thread::sleep_for(redrawInterval);
  }
  render.wait();
  if (!render.error().empty()) {
    if (interactive) std::fprintf(stderr, "\n");
    return reportError("render", render.error(), exitBadFile);
  }
  double wallSeconds = render.secondsTaken();  // not the progress loop's last sleep
  if (interactive) drawProgress(frames, frames);
  double songSeconds = header.songLength > 0 ? header.songLength / static_cast<double>(sampleRate) : 0;
  std::fprintf(stderr, "%srendered %s in %.2f s: %.1fx real time\n", interactive ? "\n" : "",
               formatDuration(header.songLength).c_str(), wallSeconds, wallSeconds > 0 ? songSeconds / wallSeconds : 0);

  if (!writeWavFile(outPath, render.frames(), render.songFrames(), error))
    return reportError("render", error, exitBadFile);
  return 0;
}

}  // namespace dvz
