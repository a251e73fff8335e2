// build and disasm: between song sources and song files. A compiled song is
// checked like any song file before it is written, so a compiler fault never
// leaves a file the player would choke on.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/dls_file.h"
#include "base/output_file.h"
#include "engine/validate.h"
#include "nodes/samples.h"

#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"
#include "tools/lang/song_language.h"

namespace dvz {

int runBuild(int argc, char** argv) {
  constexpr const char* usage = "build SONG.dvs -o OUT.dvz [--midi FILE.mid] [--no-sustain] [--dls FILE.dls] [--werror]";
  Arguments args = parseArguments(argc, argv, {"-o", "--midi", "--dls"}, {"--no-sustain", "--werror"});
  if (args.help) return reportUsage("build", usage, "");
  if (!args.error.empty()) return reportUsage("build", usage, args.error);
  if (args.positional.size() != 1) return reportUsage("build", usage, "give exactly one song source");
  if (!args.options.count("-o")) return reportUsage("build", usage, "no output file given (-o OUT.dvz)");

  const std::string& source = args.positional[0];
  const std::string& outPath = args.options["-o"];
  std::vector<std::string> inputs = {source};
  for (const char* option : {"--midi", "--dls"})
    if (args.options.count(option)) inputs.push_back(args.options[option]);
  std::string error;
  OutputFile output;
  if (outputIsAnInput(outPath, inputs, error) || !output.open(outPath, error))
    return reportError("build", error, exitBadFile);

  CompileOptions options;
  std::vector<std::string> filesRead;
  options.filesRead = &filesRead;
  std::vector<std::string> warnings;
  options.warnings = &warnings;
  if (args.options.count("--midi")) options.midiPath = args.options["--midi"];
  options.midiNoSustain = args.flags.count("--no-sustain") > 0;
  options.dlsNames = dlsNamesOnDemand(args.options["--dls"]);
  SongFile file;
  std::vector<std::string> errors;
  const bool compiled = compileSongFile(source, options, file, errors);
  if (!compiled) {
    // already cut short by the compiler
    for (const std::string& line : errors) std::fprintf(stderr, "%s\n", line.c_str());
    if (errors.empty()) return reportError("build", source + ": the song does not compile", exitBadFile);
    return exitBadFile;
  }
  // The MIDI and sample files a source names are known only now.
  if (outputIsAnInput(outPath, filesRead, error)) return reportError("build", error, exitBadFile);
  OpenedSong checked;
  std::vector<std::string> problems = checkSong(file, checked);
  if (!problems.empty()) {
    // The compiler points its own checks at the source; what is left is in
    // raw patch words or stream bytes, taken as they stand, or a compiler fault.
    for (std::string& line : problems) line = source + ": the compiled song fails a check: " + line;
    printErrorLines(problems);
    return exitBadFile;
  }
  printWarningLines(warnings);
  if (!warnings.empty() && args.flags.count("--werror"))
    return reportError("build", "warnings are errors (--werror); nothing written", exitBadFile);
  if (!output.write(serializeSongFile(file), error) || !output.commit(error)) return reportError("build", error, exitBadFile);
  return 0;
}

int runDisasm(int argc, char** argv) {
  constexpr const char* usage = "disasm FILE.dvz [--dls FILE.dls]";
  Arguments args = parseArguments(argc, argv, {"--dls"});
  if (args.help) return reportUsage("disasm", usage, "");
  if (!args.error.empty()) return reportUsage("disasm", usage, args.error);
  if (args.positional.size() != 1) return reportUsage("disasm", usage, "give exactly one song file");
  OpenedSong opened;
  std::vector<std::string> problems = openSong(args.positional[0], opened);
  if (!problems.empty()) {
    printErrorLines(problems);
    return exitBadFile;
  }
  // Without a bank DlsWave nodes keep their wave indices; only a bank named
  // on purpose must be readable.
  std::optional<DlsNames> names;
  if (patchUsesNodeType(opened.file.patch, opened.file.indices, type::DlsWave)) {
    DlsNames loaded;
    std::string error;
    if (loadDlsNames(args.options["--dls"], loaded, error)) names = std::move(loaded);
    else if (!args.options["--dls"].empty() || std::getenv(dlsEnvironmentVariable))
      return reportError("disasm", error, exitBadFile);
  }
  std::fputs(disassembleSong(opened.file, names ? &*names : nullptr).c_str(), stdout);
  return 0;
}

}  // namespace dvz
