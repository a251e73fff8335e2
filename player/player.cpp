/*
 * Runs the player from a parsed command line to a written WAV file, with exit status 0 on success,
 * 1 for a render or write failure and 2 for bad arguments, songs or DLS files. playerMain parses
 * the arguments, checks the processor, fetches the embedded song only when --song names none, and
 * loads and validates the song before handing it to playSong. playSong finds the DLS bank, refuses
 * an output path that is one of its inputs, and opens the output file, all before the render
 * starts. It then plays through the device with position marks, or shows render progress without
 * one. Once the render has finished it writes the header and frames and prints the level summary.
 */
#include "player/player.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/dls_file.h"
#include "base/output_file.h"
#include "base/printable_text.h"
#include "engine/level_meter.h"
#include "engine/patch_format.h"
#include "engine/render.h"
#include "engine/validate.h"
#include "nodes/samples.h"

namespace dvz {
namespace {

constexpr std::string_view usageText =
    "Usage: duvidize [--render-only] [-o FILE] [--song FILE.dvz] [--dls FILE.dls]\n"
    "Plays the embedded song and leaves it behind as exemusic.wav.\n"
    "\n"
    "  --render-only    render as fast as possible without playing; the \"#\"\n"
    "                   marks follow the rendering, 70 when it is done\n"
    "  -o FILE          write the WAV file to FILE instead of exemusic.wav\n"
    "                   (a device or FIFO takes it as a stream; through a\n"
    "                   symbolic link, the file it names is replaced; never\n"
    "                   the song file, the DLS file or this program)\n"
    "  --song FILE.dvz  play a song file made by duvidize-song instead\n"
    "  --dls FILE.dls   take DlsWave sounds from this General MIDI DLS file\n"
    "                   (default: $DUVIDIZE_DLS, then the installed gm.dls)\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "A song may be at most two hours long.\n"
    "\n"
    "Once the file is written, one line gives its peak level (0 dBFS is full\n"
    "scale, the loudest a sound card plays), how many samples are beyond full\n"
    "scale (they are cut off, and sound distorted, when played) and the mean\n"
    "of each channel (DC offset).\n"
    "\n"
    "Exit status: 0 when the song was played, or rendered and written without a\n"
    "sound device; 1 when rendering or writing the file failed; 2 for a bad\n"
    "command line, song file or DLS file (also a damaged song inside this file).\n";

enum class Request { play, help, version, error };

// Arguments are read left to right and the first decisive one wins: "-o x --help" asks for help,
// but "--bogus --help" is an error. A value option takes the next argument whatever it looks like,
// so "-o --song" writes to a file named "--song".
Request parseArguments(std::span<const std::string_view> arguments, PlayerOptions& options, std::string& error) {
  struct ValueOption {
    std::string_view name;
    std::string* value;
    bool given = false;
  };
  // The given flags live only for this call, so each value option may appear at most once per
  // command line.
  ValueOption valueOptions[] = {{"-o", &options.outputPath}, {"--song", &options.songPath}, {"--dls", &options.dlsPath}};
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") return Request::help;
    if (argument == "--version") return Request::version;
    if (argument == "--render-only") {
      options.renderOnly = true;
      continue;
    }
    ValueOption* option = nullptr;
    for (ValueOption& candidate : valueOptions)
      if (argument == candidate.name) option = &candidate;
    if (!option) {
      error = (argument.starts_with("-") ? "unknown option '" : "unexpected argument '") + std::string(argument) +
              "' (see --help)";
      return Request::error;
    }
    if (option->given) {
      error = std::string(argument) + " given twice";
      return Request::error;
    }
    // An empty next argument counts as a missing file name, so "-o ''" is rejected rather than
    // leaving the default in place.
    if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
      error = std::string(argument) + " needs a file name";
      return Request::error;
    }
    option->given = true;
    *option->value = arguments[++i];
  }
  return Request::play;
}

// One line for the first problem, with a count of the rest.
std::string firstProblem(const std::vector<std::string>& problems) {
  // Callers pass only a non-empty list; three problems give "first (and 2 more problems)".
  std::string line = problems.front();
  if (problems.size() > 1) line += " (and " + std::to_string(problems.size() - 1) + " more problems)";
  return line;
}

// The running program's own file (a copy of the player must not be
// written over itself); the link's name where the system gives no path.
std::string ownExecutable() {
  std::error_code error;
  // The error_code overload does not throw, so a system without /proc falls back to the link's own
  // name.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? "/proc/self/exe" : path.string();
}

// Without a device the marks follow the rendering: all that the rendered
// frames have earned since the last poll, and all 70 once the render is
// complete. A render that has stopped early stops the marks where it is.
void showRenderProgress(uint32_t songLength, const SongRender& render, PlayerSystem& system) {
  uint32_t marks = 0;
  for (;;) {
    const bool done = render.done();  // first, so that a finished render's count is final
    // The count is clamped to songLength and kept in 64 bits, so rendered * 70 cannot overflow.
    // For example, 220500 of 441000 frames makes 35 marks due.
    const uint64_t rendered = std::min<uint64_t>(render.framesRendered(), songLength);
    // A song of length 0 has no fraction to show, so all 70 marks come at once when the render is
    // done.
    const uint64_t due = songLength > 0 ? rendered * progressMarks / songLength : done ? progressMarks : 0;
    for (; marks < due; ++marks) system.writeOut("#");
    if (done) return;
    if (system.escapePressed && system.escapePressed()) return;
    system.sleep(pollMilliseconds);
  }
}

bool loadSong(const PlayerOptions& options, std::span<const uint8_t> embeddedSong, SongFile& song,
              std::string& error) {
  std::string name = options.songPath.empty() ? "embedded song" : options.songPath;
  if (options.songPath.empty()) {
    // Only the embedded song's error gets the "embedded song" prefix here; a named file's error is
    // passed on as loadSongFile wrote it.
    if (!parseSongFile(embeddedSong, song, error)) {
      error = name + ": " + error;
      return false;
    }
  } else if (!loadSongFile(options.songPath, song, error)) {
    return false;
  }
  // The patch is checked before the song stream, and only the first problem of the first failing
  // check is reported.
  std::vector<std::string> problems = validatePatch(song.patch, song.indices);
  if (!problems.empty()) {
    error = name + ": patch: " + firstProblem(problems);
    return false;
  }
  problems = validateSong(song.song);
  if (!problems.empty()) {
    error = name + ": song stream: " + firstProblem(problems);
    return false;
  }
  return true;
}

}  // namespace

std::string bannerText(std::string_view title, std::string_view author, int32_t songLength,
                       std::string_view outputPath) {
  // A zero or negative length shows as 0:00; a 125-second song shows "2:05", with the seconds
  // padded to two digits.
  uint32_t seconds = songLength > 0 ? static_cast<uint32_t>(songLength) / sampleRate : 0;
  std::string secondsText = std::to_string(seconds % 60);
  if (secondsText.size() < 2) secondsText.insert(0, "0");
  std::string text = "Duvidize\n\n";
  text += "Song   : " + printableText(title) + "\n";
  text += "Author : " + printableText(author) + "\n";
  text += "Length : " + std::to_string(seconds / 60) + ":" + secondsText + "\n";
  text += "\n";
  text += "Precalc is 10s. If your CPU is too slow just enjoy the silence at some point :)\n";
  text += "In any case: wait for the program to finish,you'll get a " + std::string(outputPath) + " file then\n";
  text += "\n";
  text += "PlayPos: ";
  return text;
}

void showProgress(uint32_t songLength, const std::function<uint32_t()>& position, PlayerSystem& system) {
  // A song shorter than 70 frames gives a step of 0, so every poll writes a mark.
  const uint32_t step = songLength / progressMarks;
  uint32_t lastMark = 0;
  for (;;) {
    uint32_t played = position();
    // lastMark takes the polled position, not a multiple of the step, so the
    // polling delay adds up and fewer than 70 marks are written.
    if (played - lastMark >= step) {
      lastMark = played;
      system.writeOut("#");
    }
    // The sleep comes before the end check, so a position reaching songLength still gets its last
    // mark written before the loop ends.
    system.sleep(pollMilliseconds);
    if (played >= songLength) return;
    if (system.escapePressed && system.escapePressed()) return;
  }
}

int playSong(const SongFile& song, const PlayerOptions& options, PlayerSystem& system) {
  const SongHeader header = readSongHeader(song.song);
  // A negative length in the header is treated as 0 for everything below.
  const uint32_t songLength = header.songLength > 0 ? static_cast<uint32_t>(header.songLength) : 0;
  DlsFile dls;
  std::string error;
  // With no environment function, the variable counts as unset and findDlsFile goes on to the
  // installed bank.
  const char* dlsVariable = system.environment ? system.environment(dlsEnvironmentVariable) : nullptr;
  if (!findDlsFile(options.dlsPath, dlsVariable, dls, error, system.installedDls)) {
    system.writeErr("duvidize: DLS file: " + error + "\n");
    return 2;
  }
  const bool playsDlsWaves = patchUsesNodeType(song.patch, song.indices, type::DlsWave);
  if (dls.path.empty() && playsDlsWaves) system.writeErr("duvidize: " + noDlsFileNote(system.installedDls) + "\n");
  // Only DlsWave nodes read the bank; loading its waves for any other song
  // would cost time and some 80 MiB for nothing.
  if (!playsDlsWaves) dls.bytes.clear();
  // The running program is always an input, so -o can never name this program, even when no song
  // or DLS file is given.
  std::vector<std::string> inputs = {ownExecutable()};
  if (!options.songPath.empty()) inputs.push_back(options.songPath);
  if (!dls.path.empty()) inputs.push_back(dls.path);
  if (outputIsAnInput(options.outputPath, inputs, error)) {
    system.writeErr("duvidize: " + error + "\n");
    return 1;
  }
  // Created before the render, so that a path that cannot be written is
  // reported before the song is played.
  OutputFile output;
  if (!output.open(options.outputPath, error)) {
    system.writeErr("duvidize: cannot write " + error + "\n");
    return 1;
  }
  // Made before the device, so that the frames outlive the device's reads.
  SongRender render(song.song, song.patch, song.indices, dls.bytes, system.speak);
  dls = DlsFile{};  // the engine has taken its waves
  for (const std::string& problem : render.sampleProblems()) system.writeErr("duvidize: " + problem + "\n");

  std::unique_ptr<AudioOutput> audio;
  // With --render-only no device is opened, so the code below takes the render-progress path and
  // skips the head start.
  if (!options.renderOnly) {
    std::string reason;
    audio = system.openAudio(reason);
    if (!audio) system.writeErr("duvidize: no audio device (" + reason + "); the song is only rendered\n");
  }

  system.writeOut(bannerText(song.title, song.author, header.songLength, options.outputPath));

  bool playing = false;
  if (audio) {
    // The render gets headStartMilliseconds of lead before the device starts reading frames.
    system.sleep(headStartMilliseconds);
    playing = audio->play(render.frames(), songLength);
    if (!playing) system.writeErr("\nduvidize: the audio device did not start; the song is only rendered\n");
  }
  if (playing) {
    // A render that stops with an error will never supply the rest of the frames, so the position
    // is reported as songLength and the marks end instead of waiting.
    showProgress(songLength, [&] { return render.done() && !render.error().empty() ? songLength : audio->position(); }, system);
  } else {
    showRenderProgress(songLength, render, system);
  }
  system.writeOut("\n");

  // The loop sleeps at least once before checking, and wait() follows only when done() is true.
  do {
    system.sleep(pollMilliseconds);
  } while (!render.done());
  render.wait();
  // An error from the render leaves the opened output uncommitted, and the status is 1.
  if (!render.error().empty()) {
    system.writeErr("duvidize: " + render.error() + "\n");
    return 1;
  }

  // Each frame is 8 bytes, two values of 4 bytes each, so 44100 frames are 352800 bytes. The level
  // meter below counts the same frames as songLength * 2 values.
  const std::span<const uint8_t> frames(reinterpret_cast<const uint8_t*>(render.frames()), size_t{songLength} * 8u);
  // Short-circuiting stops at the first failed step, so commit is reached only after the header
  // and all frames are written.
  if (!output.write(wavHeader(songLength), error) || !output.write(frames, error) || !output.commit(error)) {
    system.writeErr("duvidize: cannot write " + error + "\n");
    return 1;
  }
  LevelMeter levels;
  levels.add({render.frames(), size_t{songLength} * 2u});
  system.writeOut(levels.summary() + "\n");
  return 0;
}

int playerMain(std::span<const std::string_view> arguments, const EmbeddedSongFn& embeddedSong, PlayerSystem& system) {
  PlayerOptions options;
  std::string error;
  switch (parseArguments(arguments, options, error)) {
    case Request::help:
      system.writeOut(usageText);
      return 0;
    case Request::version:
      system.writeOut("duvidize " DVZ_VERSION "\n");
      return 0;
    case Request::error:
      system.writeErr("duvidize: " + error + "\n");
      return 2;
    case Request::play:
      break;
  }
  // A processor without SSE4.1 gets a message and a pause, then a status of 0 with no file
  // written.
  if (!system.cpuHasSse41()) {
    system.writeOut(cpuErrorText);
    system.sleep(cpuErrorMilliseconds);
    return 0;
  }
  // embedded stays empty when --song is given. A non-empty error, not an empty span, marks a
  // damaged embedded song.
  std::span<const uint8_t> embedded;
  if (options.songPath.empty()) {
    embedded = embeddedSong(error);
    if (!error.empty()) {
      system.writeErr("duvidize: " + error + "\n");
      return 2;
    }
  }
  SongFile song;
  if (!loadSong(options, embedded, song, error)) {
    system.writeErr("duvidize: " + error + "\n");
    return 2;
  }
  return playSong(song, options, system);
}

}  // namespace dvz
