// render: the whole song into a WAV file as fast as the engine goes. The
// engine renders on a worker thread while this thread draws the progress
// bar, as the player does while it plays. --stats adds speed and memory
// figures.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "base/dls_file.h"
#include "base/output_file.h"
#include "engine/level_meter.h"
#include "engine/render.h"
#include "engine/validate.h"
#include "nodes/samples.h"
#include "platform/speech.h"
#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"
#include "tools/formats/song_info.h"

namespace dvz {
namespace {

constexpr const char* usage = "render FILE.dvz -o OUT.wav [--dls FILE.dls] [--stats]";
constexpr const char* statsHelp =
    "  --stats  after the render, print frames per second, the real-time factor, node evaluations\n"
    "           per second, peak memory and each voice manager's bytes per voice on standard error\n";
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

// Streams the song into the output already opened, with the progress bar
// and the timing line. Returns the exit status; `seconds` is the render
// thread's wall-clock time.
int renderToFile(const OpenedSong& opened, DlsFile& dls, OutputFile& output, bool keepDls, double& seconds) {
  const SongHeader& header = opened.song.header;
  const uint64_t frames = renderedFrameCount(header);
  const bool interactive = ::isatty(STDERR_FILENO);
  std::string error;
  const uint32_t songFrames = header.songLength > 0 ? static_cast<uint32_t>(header.songLength) : 0;
  if (!output.write(wavHeader(songFrames), error)) return reportError("render", error, exitBadFile);
  // Measured on the render thread as the frames go to the file; read once
  // the thread has ended.
  LevelMeter levels;
  FrameSink sink = [&levels, write = writeInto(output)](std::span<const float> frames, std::string& sinkError) {
    levels.add(frames);
    return write(frames, sinkError);
  };
  SongRender render(opened.file.song, opened.file.patch, opened.file.indices, dls.bytes, speakMarkup, false, sink);
  if (!keepDls) dls = DlsFile{};  // the engine has taken its waves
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
  seconds = render.secondsTaken();  // not the progress loop's last sleep
  if (interactive) drawProgress(frames, frames);
  double songSeconds = header.songLength > 0 ? header.songLength / static_cast<double>(sampleRate) : 0;
  std::fprintf(stderr, "%srendered %s in %.2f s: %.1fx real time\n", interactive ? "\n" : "",
               formatDuration(header.songLength).c_str(), seconds, seconds > 0 ? songSeconds / seconds : 0);
  if (!output.commit(error)) return reportError("render", error, exitBadFile);
  std::fprintf(stderr, "%s\n", levels.summary().c_str());
  return 0;
}

// The figures of the render just done. Node evaluations come from a second
// render that counts them: counting slows every tick, so the timed render
// runs the usual ticks.
int printStats(const OpenedSong& opened, const DlsFile& dls, double seconds) {
  // Its frames are the ones already written: dropped, a buffer at a time.
  SongRender counting(opened.file.song, opened.file.patch, opened.file.indices, dls.bytes, speakMarkup, true,
                      [](std::span<const float>, std::string&) { return true; });
  counting.wait();
  if (!counting.error().empty()) return reportError("render", "counting node evaluations: " + counting.error(), exitBadFile);

  const double frames = counting.songFrames();
  const double perSecond = seconds > 0 ? frames / seconds : 0;
  std::fprintf(stderr, "stats: %.0f frames in %.3f s: %.0f frames per second, %.1fx real time\n", frames, seconds,
               perSecond, perSecond / sampleRate);
  const double evaluations = static_cast<double>(counting.evaluations());
  std::fprintf(stderr, "stats: %.0f node evaluations: %.1f million per second, %.2f ns each\n", evaluations,
               seconds > 0 ? evaluations / seconds / 1e6 : 0, evaluations > 0 ? seconds * 1e9 / evaluations : 0);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "stats: peak memory %.1f MiB (maximum resident set size)\n", usage.ru_maxrss / 1024.0);
  for (const VoiceGraphSize& voice : voiceGraphSizes(opened.file.patch, opened.file.indices))
    std::fprintf(stderr, "stats: voice manager at word %u: %u nodes, %llu bytes per voice\n", voice.managerWord,
                 voice.nodes, static_cast<unsigned long long>(voice.bytes));
  return 0;
}

}  // namespace

int runRender(int argc, char** argv) {
  Arguments args = parseArguments(argc, argv, {"-o", "--dls"}, {"--stats"});
  if (args.help) {
    reportUsage("render", usage, "");
    std::printf("%s", statsHelp);
    return 0;
  }
  if (!args.error.empty()) return reportUsage("render", usage, args.error);
  if (args.positional.size() != 1) return reportUsage("render", usage, "give exactly one song file");
  if (!args.options.count("-o")) return reportUsage("render", usage, "no output file given (-o OUT.wav)");
  const std::string& path = args.positional[0];
  const bool stats = args.flags.count("--stats") > 0;

  OpenedSong opened;
  std::vector<std::string> problems = openSong(path, opened);
  if (!problems.empty()) {
    printErrorLines(problems);
    return exitBadFile;
  }

  DlsFile dls;
  std::string error;
  if (!findDlsFile(args.options["--dls"], std::getenv(dlsEnvironmentVariable), dls, error))
    return reportError("render", "DLS file: " + error, exitBadFile);
  const bool playsDlsWaves = patchUsesNodeType(opened.file.patch, opened.file.indices, type::DlsWave);
  if (dls.path.empty() && playsDlsWaves) std::fprintf(stderr, "duvidize-song render: %s\n", noDlsFileNote().c_str());
  // Only DlsWave nodes read the bank; loading its waves for any other song
  // would cost time and some 80 MiB for nothing.
  if (!playsDlsWaves) dls.bytes.clear();

  const std::string& outPath = args.options["-o"];
  std::vector<std::string> inputs = {path};
  if (!dls.path.empty()) inputs.push_back(dls.path);
  OutputFile output;
  if (outputIsAnInput(outPath, inputs, error) || !output.open(outPath, error))
    return reportError("render", error, exitBadFile);
  double seconds = 0;
  if (int status = renderToFile(opened, dls, output, stats, seconds); status != 0) return status;
  return stats ? printStats(opened, dls, seconds) : 0;
}

}  // namespace dvz
