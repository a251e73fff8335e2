/*
 * Shared helpers for the subcommands: command-line parsing, capped printing of problem and warning
 * lines, usage and error reporting, and opening a song. checkSong runs the patch and song
 * validators before decoding anything, and openSong adds loading from disk and the path prefix.
 * The DLS helpers find and read a bank's names, either at once or lazily through a cached closure.
 * writeInto adapts an OutputFile to the FrameSink a render writes into.
 */
#include "tools/commands/command_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/dls_file.h"
#include "engine/validate.h"
#include "tools/formats/gm_bank.h"
#include "tools/formats/song_checks.h"
#include "tools/lang/song_language.h"

namespace dvz {

// argv holds only the words after the subcommand, so parsing starts at index 0. The first error
// stops parsing. A lone "-" counts as positional because of the size check. A repeated value
// option is an error, but a repeated flag is simply kept once. --help does not stop the loop.
Arguments parseArguments(int argc, char** argv, const std::vector<std::string>& valueOptions,
                         const std::vector<std::string>& flagOptions) {
  Arguments args;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      args.help = true;
    } else if (std::find(valueOptions.begin(), valueOptions.end(), arg) != valueOptions.end()) {
      if (i + 1 >= argc) {
        args.error = "option " + arg + " needs a value";
        return args;
      }
      if (args.options.count(arg)) {
        args.error = "option " + arg + " is given twice";
        return args;
      }
      args.options[arg] = argv[++i];
    } else if (std::find(flagOptions.begin(), flagOptions.end(), arg) != flagOptions.end()) {
      args.flags.insert(arg);
    } else if (arg.size() > 1 && arg[0] == '-') {
      args.error = "unknown option '" + arg + "'";
      return args;
    } else {
      args.positional.push_back(arg);
    }
  }
  return args;
}

int reportError(const char* command, const std::string& message, int status) {
  std::fprintf(stderr, "duvidize-song %s: %s\n", command, message.c_str());
  return status;
}

void printErrorLines(const std::vector<std::string>& lines) {
  // With three more lines than shownErrorLines, the last printed line comes from
  // moreErrorsLine(3).
  for (size_t i = 0; i < lines.size() && i < shownErrorLines; ++i) std::fprintf(stderr, "%s\n", lines[i].c_str());
  if (lines.size() > shownErrorLines) std::fprintf(stderr, "%s\n", moreErrorsLine(lines.size() - shownErrorLines).c_str());
}

std::vector<std::string> shownWarningLines(const std::vector<std::string>& lines) {
  // The lines are cut at shownErrorLines, the same cap as errors. Five hidden lines add "... and 5
  // more warnings", and one hidden line adds "... and 1 more warning".
  std::vector<std::string> shown(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(std::min(lines.size(), shownErrorLines)));
  size_t hidden = lines.size() - shown.size();
  if (hidden) shown.push_back("... and " + std::to_string(hidden) + " more warning" + (hidden == 1 ? "" : "s"));
  return shown;
}

void printWarningLines(const std::vector<std::string>& lines) {
  for (const std::string& line : shownWarningLines(lines)) std::fprintf(stderr, "%s\n", line.c_str());
}

// An empty error means --help: usage goes to stdout and the status is 0. Otherwise the error and
// usage go to stderr with exitUsage.
int reportUsage(const char* command, const char* usage, const std::string& error) {
  if (error.empty()) {
    std::printf("usage: duvidize-song %s\n", usage);
    return 0;
  }
  std::fprintf(stderr, "duvidize-song %s: %s\nusage: duvidize-song %s\n", command, error.c_str(), usage);
  return exitUsage;
}

// Decoding runs only when both validators find no problems. On an early return, out is left
// untouched. The graph is read before checkSongAgainstPatch, which needs both the graph and the
// decoded events.
std::vector<std::string> checkSong(const SongFile& file, OpenedSong& out) {
  std::vector<std::string> problems = validatePatch(file.patch, file.indices);
  std::vector<std::string> songProblems = validateSong(file.song);
  problems.insert(problems.end(), songProblems.begin(), songProblems.end());
  if (!problems.empty()) return problems;

  std::string error;
  if (!decodeSongEvents(file.song, out.song, error)) return {"song " + error};
  out.graph = readPatchGraph(file);
  out.file = file;
  return checkSongAgainstPatch(out.graph, out.song);
}

std::vector<std::string> openSong(const std::string& path, OpenedSong& out) {
  SongFile file;
  std::string error;
  if (!loadSongFile(path, file, error)) return {error};
  std::vector<std::string> problems = checkSong(file, out);
  // Only check problems get the path prefix. A load error is returned as loadSongFile wrote it.
  for (std::string& line : problems) line = path + ": " + line;
  return problems;
}

bool loadDlsNames(const std::string& optionPath, DlsNames& names, std::string& error) {
  DlsFile file;
  if (!findDlsFile(optionPath, std::getenv(dlsEnvironmentVariable), file, error)) return false;
  // A successful search can still find no bank; an empty path marks that case.
  if (file.path.empty()) {
    error = noDlsFileNote();
    return false;
  }
  return readDlsNames(file.path, names, error);
}

std::function<const DlsNames*(std::string& error)> dlsNamesOnDemand(std::string optionPath) {
  struct Bank {
    std::optional<DlsNames> names;
    std::string error;
  };
  // The cache sits behind a shared_ptr, so copies of the returned function share one bank. The
  // bank is read at most once: a failure's error is kept and returned on every later call instead
  // of retrying.
  auto bank = std::make_shared<Bank>();
  return [optionPath = std::move(optionPath), bank](std::string& error) -> const DlsNames* {
    if (!bank->names && bank->error.empty()) {
      DlsNames loaded;
      if (loadDlsNames(optionPath, loaded, bank->error)) bank->names = std::move(loaded);
    }
    error = bank->error;
    return bank->names ? &*bank->names : nullptr;
  };
}

FrameSink writeInto(OutputFile& output) {
  // The sink holds a reference to output, so output must outlive it. Frames are written as the
  // floats' raw bytes in host order.
  return [&output](std::span<const float> frames, std::string& error) {
    return output.write({reinterpret_cast<const uint8_t*>(frames.data()), frames.size_bytes()}, error);
  };
}

}  // namespace dvz
