// The read-only subcommands: check, info, events and dot. Each refuses a
// file that fails any check, so what it prints is what the engine would see.
#include <cstdio>

#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"
#include "tools/formats/graph_dot.h"
#include "tools/formats/song_info.h"
#include "tools/lang/song_language.h"

namespace dvz {
namespace {

// Opens the one song file a read-only subcommand takes; on failure prints
// every problem and returns false with status set.
bool openForCommand(const char* command, const char* usage, int argc, char** argv, OpenedSong& song, int& status,
                    std::string* pathOut = nullptr) {
  Arguments args = parseArguments(argc, argv, {});
  if (args.help || !args.error.empty() || args.positional.size() != 1) {
    std::string error = args.error;
    if (!args.help && error.empty()) error = args.positional.empty() ? "no song file given" : "more than one song file given";
    status = reportUsage(command, usage, args.help ? "" : error);
    return false;
  }
  if (pathOut) *pathOut = args.positional[0];
  std::vector<std::string> problems = openSong(args.positional[0], song);
  if (problems.empty()) return true;
  printErrorLines(problems);
  status = exitBadFile;
  return false;
}

}  // namespace

int runCheck(int argc, char** argv) {
  OpenedSong song;
  int status = 0;
  std::string path;
  if (!openForCommand("check", "check FILE.dvz", argc, argv, song, status, &path)) return status;
  std::printf("%s: valid\n", path.c_str());
  return 0;
}

int runInfo(int argc, char** argv) {
  OpenedSong song;
  int status = 0;
  if (!openForCommand("info", "info FILE.dvz", argc, argv, song, status)) return status;
  std::fputs(describeSong(song.file, song.graph, song.song).c_str(), stdout);
  return 0;
}

int runEvents(int argc, char** argv) {
  OpenedSong song;
  int status = 0;
  if (!openForCommand("events", "events FILE.dvz", argc, argv, song, status)) return status;
  for (const DecodedEvent& d : song.song.events) std::printf("%s\n", formatSongEvent(d.event).c_str());
  return 0;
}

int runDot(int argc, char** argv) {
  OpenedSong song;
  int status = 0;
  if (!openForCommand("dot", "dot FILE.dvz", argc, argv, song, status)) return status;
  std::fputs(writeGraphDot(song.file, song.graph, nodeNames(song.file)).c_str(), stdout);
  return 0;
}

}  // namespace dvz
