// What the subcommands share: argument parsing, error lines, and opening a
// song file with every check run before anything reads its contents.
#pragma once

#include <map>
#include <set>
#include <functional>
#include <string>
#include <vector>

#include "base/output_file.h"
#include "engine/render.h"
#include "song/song_file.h"
#include "tools/lang/dls_names.h"
#include "tools/formats/patch_graph.h"
#include "tools/formats/song_events.h"

namespace dvz {

constexpr int exitBadFile = 1;
constexpr int exitUsage = 2;

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // option -> value
  std::set<std::string> flags;                 // options given that take no value
  bool help = false;
  std::string error;  // set when parsing failed
};

// valueOptions lists the options that take a value ("-o", "--midi"),
// flagOptions those that take none ("--stats").
Arguments parseArguments(int argc, char** argv, const std::vector<std::string>& valueOptions,
                         const std::vector<std::string>& flagOptions = {});

// Prints "duvidize-song COMMAND: message" and returns status.
int reportError(const char* command, const std::string& message, int status);
// Prints problem lines to stderr, at most shownErrorLines of them and then
// how many more there are.
void printErrorLines(const std::vector<std::string>& lines);
// The same for warning lines: "... and N more warnings".
void printWarningLines(const std::vector<std::string>& lines);
// The lines printWarningLines prints.
std::vector<std::string> shownWarningLines(const std::vector<std::string>& lines);
// Prints usage for a usage error, or to stdout for --help.
int reportUsage(const char* command, const char* usage, const std::string& error);

struct OpenedSong {
  SongFile file;
  PatchGraph graph;
  DecodedSong song;
};

// Loads the file and runs the container's checks, the engine's validation
// of the patch and the song stream, and the checks that need both. Each
// problem is one line beginning with the path.
std::vector<std::string> openSong(const std::string& path, OpenedSong& out);

// The DLS bank's names for `dls "NAME" KEY`: from --dls FILE, else
// DUVIDIZE_DLS, else the installed bank. False with error when none is
// found or it cannot be read.
bool loadDlsNames(const std::string& optionPath, DlsNames& names, std::string& error);

// The same, for CompileOptions::dlsNames: the bank is read only when a song
// names a wave, and only once.
std::function<const DlsNames*(std::string& error)> dlsNamesOnDemand(std::string optionPath);

// A render's frames, written into the output as they come.
FrameSink writeInto(OutputFile& output);

// Runs the checks on a song file already in memory (the output of build).
std::vector<std::string> checkSong(const SongFile& file, OpenedSong& out);

}  // namespace dvz
