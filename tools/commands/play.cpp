/*
 * Plays a song on the sound device while it is still being rendered. A song is either a compiled
 * song file, which is opened with every check, or a source, which is compiled in memory and then
 * checked. playCommand parses the arguments, PlayRun loads the song, and play() alternates
 * playFrom and waitForEdit until the run ends. Each call to playFrom builds a fresh SongRender and
 * only starts the device once safelyAhead says the render will stay ahead of the sound. With
 * --watch, stamps of the files read are polled, and a good rebuild replaces the song in place.
 * runPlay supplies the real device, clock, keys and console through PlaySystem.
 */
#include "tools/commands/play.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "base/dls_file.h"
#include "engine/patch_format.h"
#include "engine/render.h"
#include "engine/validate.h"
#include "nodes/samples.h"
#include "platform/speech.h"
#include "player/terminal.h"
#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"
#include "tools/lang/song_language.h"

namespace dvz {
namespace {

constexpr const char* usage = "play SONG.dvs|SONG.dvz [--from TIME] [--watch] [--dls FILE.dls]";
constexpr const char* help =
    "  --from TIME    start listening at TIME (83.5, 1:05, 1:23.5); the song is still\n"
    "                 rendered from its start, silently and as fast as it goes\n"
    "  --watch        rebuild when the source or a file it reads changes, and play the\n"
    "                 new song from the same position; a source with errors keeps the\n"
    "                 last good song playing\n"
    "  --dls FILE     take DlsWave sounds from this General MIDI DLS file\n"
    "A source's warnings are printed as build prints them (up to 20, then a count)\n"
    "and the song is played all the same; build --werror refuses them.\n"
    "Playback starts as soon as rendering is safely ahead of it. Escape or q stops.\n"
    "Exit status: 0 when played or stopped, and when there is no sound device;\n"
    "1 for a song with errors or a failed render; 2 for a usage error.\n";

// frames is the song length from the header, clamped to 0 when it is not positive; filesRead
// becomes the list that --watch polls.
struct PlayableSong {
  SongFile file;
  uint32_t frames = 0;
  std::vector<std::string> filesRead;
  std::vector<std::string> warnings;  // the compiler's, for a source
};

// Only a ".dvz" suffix marks a compiled song file; any other path, ".dvs" included, is compiled as
// a source.
bool isSongFile(const std::string& path) { return path.size() >= 4 && path.compare(path.size() - 4, 4, ".dvz") == 0; }

// A song file is opened with every check; a source is compiled in memory and
// checked as build checks it.
bool loadPlayable(const std::string& path, const std::string& dlsOption, PlayableSong& out,
                  std::vector<std::string>& errors) {
  if (isSongFile(path)) {
    out.filesRead = {path};
    OpenedSong opened;
    errors = openSong(path, opened);
    if (!errors.empty()) return false;
    out.file = std::move(opened.file);
  } else {
    CompileOptions options;
    options.filesRead = &out.filesRead;
    options.warnings = &out.warnings;
    options.dlsNames = dlsNamesOnDemand(dlsOption);
    // A compile that fails without a message still gets one line, so a failed load never prints
    // nothing.
    if (!compileSongFile(path, options, out.file, errors)) {
      if (errors.empty()) errors = {path + ": the song does not compile"};
      return false;
    }
    OpenedSong checked;
    // Only the errors are kept; the compiled song is checked as a song file would be, so play
    // accepts nothing that build would refuse.
    errors = checkSong(out.file, checked);
    if (!errors.empty()) {
      for (std::string& line : errors) line = path + ": the compiled song fails a check: " + line;
      return false;
    }
  }
  const int32_t length = readSongHeader(out.file.song).songLength;
  out.frames = length > 0 ? static_cast<uint32_t>(length) : 0;
  return true;
}

// play() turns failed into exit status 1 and every other ending into 0, noDevice included.
enum class Ending { finished, stopped, failed, changed, noDevice };

// One run of the command: the song playing now, the files it was made from,
// and the DLS bank once a song has needed it.
class PlayRun {
 public:
  PlayRun(PlaySystem& system, std::string path, std::string dlsOption, bool watch)
      : system_(system), path_(std::move(path)), dlsOption_(std::move(dlsOption)), watch_(watch) {}

  bool load() {
    std::vector<std::string> errors;
    bool loaded = loadPlayable(path_, dlsOption_, song_, errors);
    if (!loaded) writeLines(errors);
    else writeWarnings(song_.warnings);
    return loaded;
  }
  uint32_t songFrames() const { return song_.frames; }

  // Example: with --from 10 s, an edit while the sound is at 50 s that shortens the song to 30 s
  // restarts at 10 s, and one that shortens it to 5 s restarts at 0.
  int play(uint32_t from) {
    // The first song's files replace any stamps, so the first edit is measured against the files
    // as they were loaded.
    watchFiles(song_.filesRead, true);
    const uint32_t start = from;
    for (;;) {
      Ending ending = playFrom(from);
      if (ending == Ending::finished && watch_) {
        ending = waitForEdit();
        from = start;
      }
      if (ending != Ending::changed) return ending == Ending::failed ? 1 : 0;
      // A song that got shorter than the position starts over.
      if (from >= song_.frames) from = start < song_.frames ? start : 0;
    }
  }

 private:
  PlaySystem& system_;
  std::string path_;
  std::string dlsOption_;
  bool watch_;
  PlayableSong song_;
  // A song built after an edit, taken into song_ only once the render that
  // reads song_'s streams has ended.
  std::optional<PlayableSong> edited_;
  std::map<std::string, FileStamp> stamps_;
  // Clock time, in system_.seconds units, before which rebuiltAfterEdit does not poll the stamps.
  double nextWatch_ = 0;
  // Set before the search, so a run searches for the bank at most once, even when that search
  // fails.
  bool dlsSearched_ = false;
  DlsFile dls_;

  void writeError(const std::string& line) { system_.writeErr("duvidize-song play: " + line + "\n"); }
  void writeLines(const std::vector<std::string>& lines) {
    // At most shownErrorLines lines are printed, followed by one line counting the rest.
    for (size_t i = 0; i < lines.size() && i < shownErrorLines; ++i) system_.writeErr(lines[i] + "\n");
    if (lines.size() > shownErrorLines) system_.writeErr(moreErrorsLine(lines.size() - shownErrorLines) + "\n");
  }
  void writeWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& line : shownWarningLines(warnings)) system_.writeErr(line + "\n");
  }
  void showPosition(uint32_t position, const char* state) {
    if (!system_.showProgress) return;
    // The leading carriage return redraws the same console line, and the trailing spaces cover
    // what is left of a longer earlier line.
    std::string line = "\r  " + formatPlayTime(position) + " / " + formatPlayTime(song_.frames) + "  " + state;
    if (watch_) line += ", watching " + path_;
    system_.writeErr(line + "   ");
  }
  void endProgressLine() {
    if (system_.showProgress) system_.writeErr("\n");
  }

  // Whether the bank could be read; only songs with DlsWave nodes look for it.
  bool findBank(const SongFile& song) {
    // A run that has already searched, or a song without DlsWave nodes, needs no search and counts
    // as success.
    if (dlsSearched_ || !patchUsesNodeType(song.patch, song.indices, type::DlsWave)) return true;
    dlsSearched_ = true;
    std::string error;
    if (!findDlsFile(dlsOption_, system_.dlsVariable, dls_, error)) {
      writeError("DLS file: " + error);
      return false;
    }
    // An empty path means no bank was found without any error; a note is printed and playing goes
    // on.
    if (dls_.path.empty()) writeError(noDlsFileNote());
    return true;
  }

  // Takes the watched files' stamps; with `replace` the list becomes
  // exactly these files (a good build), else they join it (a failed build
  // may have stopped before reading the rest). Files already watched keep
  // the stamp taken before the build, so an edit during it is seen next.
  void watchFiles(const std::vector<std::string>& files, bool replace) {
    std::map<std::string, FileStamp> stamps = replace ? std::map<std::string, FileStamp>{} : stamps_;
    for (const std::string& file : files) {
      auto known = stamps_.find(file);
      // Stamps already taken are kept, so an edit made during the build still differs from them at
      // the next poll.
      stamps[file] = known != stamps_.end() ? known->second : system_.stamp(file);
    }
    stamps_ = std::move(stamps);
  }
  bool filesChanged() {
    bool changed = false;
    // Every stamp is refreshed, not just the first changed one, so several edits saved together
    // lead to one rebuild.
    for (auto& [file, stamp] : stamps_) {
      FileStamp now = system_.stamp(file);
      if (now != stamp) changed = true, stamp = now;
    }
    return changed;
  }
  // Every watch interval: true when a file changed and the new song builds.
  bool rebuiltAfterEdit() {
    const double now = system_.seconds();
    // Without --watch this never rebuilds; with it, stamps are read at most once every
    // watchMilliseconds (200 ms).
    if (!watch_ || now < nextWatch_) return false;
    nextWatch_ = now + watchMilliseconds / 1000.0;
    if (!filesChanged()) return false;
    PlayableSong fresh;
    std::vector<std::string> errors;
    // Ends the progress line first, so the build's messages start on a line of their own.
    endProgressLine();
    if (!loadPlayable(path_, dlsOption_, fresh, errors)) {
      writeLines(errors);
      writeError("keeps playing the last song that built");
      // A failed build adds the files it did read and keeps the old ones, so fixing any of them
      // triggers another try.
      watchFiles(fresh.filesRead, false);
      return false;
    }
    writeWarnings(fresh.warnings);
    edited_ = std::move(fresh);
    return true;
  }
  void takeEditedSong() {
    // Only called once the render that read song_ has been destroyed: after playFrom returned, or
    // just after render.reset().
    song_ = std::move(*edited_);
    edited_.reset();
    watchFiles(song_.filesRead, true);
  }

  // Polls keys and edits every progressMilliseconds once the song has played to its end under
  // --watch.
  Ending waitForEdit() {
    showPosition(song_.frames, "finished");
    for (;;) {
      if (system_.stopPressed()) {
        endProgressLine();
        return Ending::stopped;
      }
      if (rebuiltAfterEdit()) {
        takeEditedSong();
        return Ending::changed;
      }
      system_.sleep(progressMilliseconds);
    }
  }

  // Plays the song from `from` until its end, a stop, an edit (then
  // `from` is where the sound had got to) or a failure.
  Ending playFrom(uint32_t& from) {
    // Declared before the device, so that the frames outlive the device's
    // reads on every way out.
    std::unique_ptr<SongRender> render;
    std::string reason;
    // The device is opened first; without one, the run ends as noDevice, which exits 0.
    std::unique_ptr<AudioOutput> audio = system_.openAudio(reason);
    if (!audio) {
      endProgressLine();
      writeError("no audio device (" + reason + ")");
      return Ending::noDevice;
    }
    if (!findBank(song_.file)) return Ending::failed;
    // A song without DlsWave nodes gets empty bank bytes, even when an earlier song in the run
    // loaded the bank.
    const std::vector<uint8_t> noBank;
    const bool wantsBank = patchUsesNodeType(song_.file.patch, song_.file.indices, type::DlsWave);
    render = std::make_unique<SongRender>(song_.file.song, song_.file.patch, song_.file.indices,
                                          wantsBank ? dls_.bytes : noBank, system_.speak);
    for (const std::string& problem : render->sampleProblems()) writeError(problem);
    const uint32_t frames = render->songFrames();

    const double started = system_.seconds();
    showPosition(from, "rendering ahead");
    // Rendering goes on while this thread waits, polling every headStartPollMilliseconds, until
    // the render is done or safely ahead of the sound from `from`; a stop ends the wait.
    while (!render->done() && !safelyAhead(render->framesRendered(), system_.seconds() - started, from, frames)) {
      if (system_.stopPressed()) {
        render->stop();
        endProgressLine();
        return Ending::stopped;
      }
      system_.sleep(headStartPollMilliseconds);
    }
    if (render->done() && !render->error().empty()) return renderFailed(*render);
    // The buffer holds two samples per frame, so playback starts 2 × from samples in and covers
    // the remaining frames − from frames.
    if (!audio->play(render->frames() + size_t{from} * 2, frames - from)) {
      writeError("the audio device did not start");
      return Ending::failed;
    }
    uint32_t position = from;
    for (;;) {
      // The device's position counts frames since it started and is clamped, so position never
      // passes frames.
      position = from + std::min(audio->position(), frames - from);
      showPosition(position, "playing");
      if (position >= frames) break;
      if (render->done() && !render->error().empty()) return renderFailed(*render);
      if (system_.stopPressed()) {
        // The device is released before the render stops, so nothing is still reading its frames.
        audio.reset();
        render->stop();
        endProgressLine();
        return Ending::stopped;
      }
      if (rebuiltAfterEdit()) {
        audio.reset();  // the old song stops at once, and its render with it
        render->stop();
        render.reset();
        takeEditedSong();
        // The new song resumes where the old one had got to; play() moves it back if the new song
        // is shorter.
        from = position;
        return Ending::changed;
      }
      system_.sleep(progressMilliseconds);
    }
    // The sound reached the end, but the render thread is still joined so that a late error is
    // reported.
    render->wait();
    if (!render->error().empty()) return renderFailed(*render);
    audio.reset();
    // Under --watch the line stays open for waitForEdit to rewrite as "finished".
    if (!watch_) endProgressLine();
    return Ending::finished;
  }

  Ending renderFailed(const SongRender& render) {
    endProgressLine();
    writeError(render.error());
    return Ending::failed;
  }
};

}  // namespace

// A failed stat gives the default stamp (exists false); the time is st_mtim in whole nanoseconds.
FileStamp fileStamp(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {};
  return {true, static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
          static_cast<int64_t>(info.st_size), info.st_ino};
}

// Example, with fromFrame 0 and a 60 s song: 10 s rendered in 1 s of wall time is 10 times real
// time, so the other 50 s take 5 s, and 5 × 1.5 + 0.25 = 7.75 ≤ 60 means playing can start.
bool safelyAhead(uint64_t framesRendered, double secondsRendering, uint32_t fromFrame, uint32_t songFrames) {
  if (framesRendered >= songFrames) return true;
  const double margin = headStartMarginSeconds * sampleRate;
  // At least the margin past fromFrame must already be rendered; a zero elapsed time gives no
  // speed to divide by.
  if (framesRendered < fromFrame + margin || secondsRendering <= 0) return false;
  const double framesPerSecond = static_cast<double>(framesRendered) / secondsRendering;
  const double secondsToRenderTheRest = static_cast<double>(songFrames - framesRendered) / framesPerSecond;
  const double secondsOfSound = static_cast<double>(songFrames - fromFrame) / sampleRate;
  return secondsToRenderTheRest * headStartFactor + headStartMarginSeconds <= secondsOfSound;
}

// Example "1:23.5": minutes 1, then "23.5" gives fraction 5 with scale 10 and seconds 23, so the
// result is 83 × sampleRate + 5 × sampleRate / 10. After a colon the seconds need exactly two
// digits, below 60, so "1:5" and "1:75" fail.
bool parsePlayTime(std::string_view text, uint64_t& frames) {
  auto digits = [](std::string_view part, uint64_t& value) {
    // Parts of at most 9 digits keep every product below that limit of uint64_t.
    if (part.empty() || part.size() > 9) return false;
    value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  };
  uint64_t minutes = 0, seconds = 0, fraction = 0, scale = 1;
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    if (!digits(text.substr(0, colon), minutes)) return false;
    text.remove_prefix(colon + 1);
  }
  size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    std::string_view decimals = text.substr(dot + 1);
    if (decimals.size() > 6 || !digits(decimals, fraction)) return false;
    // scale becomes 10 to the number of decimals, so "0.25" divides 25 by 100.
    for (size_t i = 0; i < decimals.size(); ++i) scale *= 10;
    text = text.substr(0, dot);
  }
  if (!digits(text, seconds)) return false;
  if (colon != std::string_view::npos && (seconds >= 60 || text.size() != 2)) return false;
  frames = (minutes * 60 + seconds) * sampleRate + fraction * sampleRate / scale;
  return true;
}

std::string formatPlayTime(uint64_t frames) {
  // Example: 83.5 s gives 835 tenths, which prints as "1:23.5"; minutes are not wrapped into
  // hours.
  const uint64_t tenths = frames * 10 / sampleRate;
  const uint64_t seconds = tenths / 10 % 60;
  return std::to_string(tenths / 600) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds) + "." +
         std::to_string(tenths % 10);
}

int playCommand(const std::vector<std::string>& arguments, PlaySystem& system) {
  std::vector<char*> argv;
  // The pointers point into `arguments`, which outlives argv for the whole call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  Arguments args = parseArguments(static_cast<int>(argv.size()), argv.data(), {"--from", "--dls"}, {"--watch"});
  auto usageError = [&](const std::string& error) {
    system.writeErr("duvidize-song play: " + error + "\nusage: duvidize-song " + usage + "\n");
    return exitUsage;
  };
  if (args.help) {
    std::printf("usage: duvidize-song %s\n%s", usage, help);
    return 0;
  }
  if (!args.error.empty()) return usageError(args.error);
  if (args.positional.size() != 1) return usageError("give exactly one song source or song file");
  uint64_t from = 0;
  if (args.options.count("--from") && !parsePlayTime(args.options["--from"], from))
    return usageError("--from " + args.options["--from"] + " is not a time (83.5, 1:05 or 1:23.5)");

  PlayRun run(system, args.positional[0], args.options["--dls"], args.flags.count("--watch") > 0);
  if (!run.load()) return exitBadFile;
  // Checked only after loading, because the song's length is known only then.
  if (from >= run.songFrames())
    return usageError("--from " + args.options["--from"] + " is past the end of the song (" +
                      formatPlayTime(run.songFrames()) + ")");
  return run.play(static_cast<uint32_t>(from));
}

int runPlay(int argc, char** argv) {
  // keys outlives system, whose stopPressed holds a reference to it for the whole run.
  EscapeKey keys(STDIN_FILENO, true);
  PlaySystem system;
  system.openAudio = openAudioOutput;
  system.seconds = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  system.sleep = [](uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
  system.stopPressed = [&keys] { return keys.pressed(); };
  system.writeErr = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  // The progress line is drawn only when standard error is a terminal; otherwise only messages are
  // written.
  system.showProgress = ::isatty(STDERR_FILENO) != 0;
  system.speak = speakMarkup;
  // Null when the variable is not set.
  system.dlsVariable = std::getenv(dlsEnvironmentVariable);
  return playCommand(std::vector<std::string>(argv, argv + argc), system);
}

}  // namespace dvz
