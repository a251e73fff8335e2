// The read-only subcommands: check, info, events and dot. Each refuses a
// file that fails any check, so what it prints is what the engine would see.
#include <cstdio>
#include <optional>
#include <set>

#include "engine/patch_format.h"
#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"
#include "tools/formats/graph_dot.h"
#include "tools/formats/song_info.h"
#include "tools/formats/song_warnings.h"
#include "tools/lang/song_language.h"

namespace dvz {
namespace {

// Opens the one song file a read-only subcommand takes; on failure prints
// every problem and returns false with status set.
bool openForCommand(const char* command, const char* usage, int argc, char** argv, OpenedSong& song, int& status,
                    Arguments* argsOut = nullptr) {
  Arguments args = parseArguments(argc, argv, {}, argsOut ? std::vector<std::string>{"--werror"} : std::vector<std::string>{});
  if (args.help || !args.error.empty() || args.positional.size() != 1) {
    std::string error = args.error;
    if (!args.help && error.empty()) error = args.positional.empty() ? "no song file given" : "more than one song file given";
    status = reportUsage(command, usage, args.help ? "" : error);
    return false;
  }
  if (argsOut) *argsOut = args;
  std::vector<std::string> problems = openSong(args.positional[0], song);
  if (problems.empty()) return true;
  printErrorLines(problems);
  status = exitBadFile;
  return false;
}

// A song file's warnings name the patch word and the name disasm gives the
// node, or the channel and tick of the note.
std::vector<std::string> songFileWarnings(const std::string& path, const OpenedSong& song) {
  std::map<uint32_t, std::string> names = nodeNames(song.file);
  std::set<uint32_t> head;  // the output stage, always there
  for (uint32_t ch = 0; ch < channelCount; ++ch) head.insert(channelOutputWord(ch));
  std::vector<uint32_t> records;
  for (const auto& [word, name] : names)
    if (name != "master" && !head.count(word)) records.push_back(word);
  std::vector<std::string> lines;
  for (const SongWarning& w : findSongWarnings(song.file, song.graph, song.song, records)) {
    std::string context;
    if (w.subject == SongWarning::Subject::node) {
      context = "patch word " + std::to_string(w.word);
      if (auto name = names.find(w.word); name != names.end()) context = name->second + " (" + context + ")";
      context += ": ";
    } else if (w.subject == SongWarning::Subject::event) {
      const SongEvent& e = song.song.events[w.event].event;
      context = "tick " + std::to_string(e.tick) + ": ";  // every event message names its channel
    }
    lines.push_back(path + ": warning: " + context + w.message);
  }
  return lines;
}

}  // namespace

int runCheck(int argc, char** argv) {
  OpenedSong song;
  int status = 0;
  Arguments args;
  if (!openForCommand("check", "check FILE.dvz [--werror]", argc, argv, song, status, &args)) return status;
  const std::string& path = args.positional[0];
  std::vector<std::string> warnings = songFileWarnings(path, song);
  printWarningLines(warnings);
  if (!warnings.empty() && args.flags.count("--werror"))
    return reportError("check", "warnings are errors (--werror)", exitBadFile);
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
  constexpr const char* usage = "dot SONG.dvs|SONG.dvz [--all] [--dls FILE.dls]";
  Arguments args = parseArguments(argc, argv, {"--dls"}, {"--all"});
  if (args.help) return reportUsage("dot", usage, "");
  if (!args.error.empty()) return reportUsage("dot", usage, args.error);
  if (args.positional.size() != 1) return reportUsage("dot", usage, "give exactly one song source or song file");
  const std::string& path = args.positional[0];
  OpenedSong song;
  std::map<uint32_t, std::string> names;
  std::vector<std::string> problems;
  if (path.ends_with(".dvz")) {
    problems = openSong(path, song);
    if (problems.empty()) names = nodeNames(song.file);
  } else {
    // A source is drawn with its own names, compiled in memory as build does.
    CompileOptions options;
    options.nodeNames = &names;
    options.dlsNames = dlsNamesOnDemand(args.options["--dls"]);
    SongFile file;
    if (compileSongFile(path, options, file, problems)) {
      problems = checkSong(file, song);
      for (std::string& line : problems) line = path + ": the compiled song fails a check: " + line;
    } else if (problems.empty()) {
      problems = {path + ": the song does not compile"};
    }
  }
  if (!problems.empty()) {
    printErrorLines(problems);
    return exitBadFile;
  }
  std::fputs((args.flags.count("--all") ? writeFullGraphDot(song.file, song.graph, names)
                                        : writeGraphDot(song.file, song.graph, song.song, names))
                 .c_str(),
             stdout);
  return 0;
}

}  // namespace dvz
