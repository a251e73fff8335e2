// render: the whole song into a WAV file as fast as the engine goes. The
// engine renders on a worker thread while this thread draws the progress
// bar, as the player does while it plays.
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "engine/engine.h"
#include "player/output_file.h"
#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"
#include "tools/formats/song_info.h"

namespace dvz {
namespace {

constexpr const char* usage = "render FILE.dvz -o OUT.wav";
// A float WAV file's 32-bit size fields hold a little over three hours; two
// hours also keeps a damaged length from asking for tens of gigabytes.
constexpr uint64_t maxRenderFrames = 2ull * 3600 * 44100;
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
  Arguments args = parseArguments(argc, argv, {"-o"});
  if (args.help) return reportUsage("render", usage, "");
  if (!args.error.empty()) return reportUsage("render", usage, args.error);
  if (args.positional.size() != 1) return reportUsage("render", usage, "give exactly one song file");
  if (!args.options.count("-o")) return reportUsage("render", usage, "no output file given (-o OUT.wav)");
  const std::string& path = args.positional[0];
  const std::string& outPath = args.options["-o"];

  OpenedSong opened;
  std::vector<std::string> problems = openSong(path, opened);
  if (!problems.empty()) {
    for (const std::string& line : problems) std::fprintf(stderr, "%s\n", line.c_str());
    return exitBadFile;
  }
  const SongHeader& header = opened.song.header;
  uint64_t frames = renderedFrameCount(header);
  if (frames > maxRenderFrames)
    return reportError("render", path + ": the song is " + formatDuration(header.songLength) + " long, more than two hours",
                       exitBadFile);

  std::vector<uint8_t> song = opened.file.song;  // decoded in place by synthInit
  Engine engine;
  synthInit(engine, song, opened.file.patch, opened.file.indices);
  std::vector<float> output(frames * 2);

  const bool interactive = ::isatty(STDERR_FILENO);
  auto start = std::chrono::steady_clock::now();
  auto finish = start;
  std::thread renderer([&] {
    renderThread(engine, output.data());
    finish = std::chrono::steady_clock::now();  // not the progress loop's last sleep
  });
  while (!engine.renderDone.load(std::memory_order_acquire)) {
    if (interactive) drawProgress(engine.framesRendered.load(std::memory_order_relaxed), frames);
    std::this_thread::sleep_for(redrawInterval);
  }
  renderer.join();
  double wallSeconds = std::chrono::duration<double>(finish - start).count();
  if (interactive) drawProgress(frames, frames);
  double songSeconds = header.songLength > 0 ? header.songLength / 44100.0 : 0;
  std::fprintf(stderr, "%srendered %s in %.2f s: %.1fx real time\n", interactive ? "\n" : "",
               formatDuration(header.songLength).c_str(), wallSeconds, wallSeconds > 0 ? songSeconds / wallSeconds : 0);

  uint32_t saved = header.songLength > 0 ? static_cast<uint32_t>(header.songLength) : 0;
  std::string error;
  if (!writeWavFile(outPath, output.data(), saved, error)) return reportError("render", error, exitBadFile);
  return 0;
}

}  // namespace dvz
