// duvidize-song: the song toolchain's command-line entry. Each subcommand
// lives in tools/commands/ and parses its own arguments.
#include <cstdio>
#include <cstring>

#include "tools/commands/commands.h"

namespace {

// `name` is matched against the first argument. `run` gets the arguments after it. `usage` and
// `summary` are used only by printUsage.
struct Subcommand {
  const char* name;
  int (*run)(int, char**);
  const char* usage;
  const char* summary;
};

// This order is both the help listing's order and the lookup order; the first matching name runs.
constexpr Subcommand subcommands[] = {
    {"build", dvz::runBuild, "build SONG.dvs -o OUT.dvz [--midi FILE.mid] [--no-sustain] [--dls FILE.dls] [--werror]",
     "compile a song source into a song file; warnings for likely mistakes, --werror makes them errors"},
    {"disasm", dvz::runDisasm, "disasm FILE.dvz [--dls FILE.dls]", "print a song source that builds back to the same file"},
    {"check", dvz::runCheck, "check FILE.dvz [--werror]", "validate a song file, one line per problem and per warning"},
    {"info", dvz::runInfo, "info FILE.dvz", "title, timing, nodes, voice managers, samples and texts"},
    {"events", dvz::runEvents, "events FILE.dvz", "the note and controller events in delivery order"},
    {"dot", dvz::runDot, "dot SONG.dvs|SONG.dvz [--all] [--dls FILE.dls]", "the node graph in Graphviz dot (--all: every record)"},
    {"render", dvz::runRender, "render FILE.dvz -o OUT.wav [--dls FILE.dls] [--stats]", "render the song into a WAV file"},
    {"render-raw", dvz::runRenderRaw, "render-raw --patch PATCH.bin --song SONG.bin --indices MONO,STEREO,CONSTEND -o OUT.wav",
     "render bare patch and song streams"},
    {"play", dvz::runPlay, "play SONG.dvs|SONG.dvz [--from TIME] [--watch] [--dls FILE.dls]",
     "play a song source or file at once; --watch plays each saved edit"},
    {"exe", dvz::runExe, "exe SONG.dvz -o NAME [--player FILE]", "write a copy of the player that plays this song"},
    {"mkdls", dvz::runMkdls, "mkdls SOUNDFONT.sf2 -o OUT.dls [--rate 22050] [--list WAVES.md]",
     "make a General MIDI DLS bank for DlsWave from a SoundFont"},
};

void printUsage(FILE* out) {
  std::fprintf(out, "usage: duvidize-song COMMAND [ARGUMENTS]\n\ncommands:\n");
  // %-8s pads names to eight columns. Longer names, such as "render-raw" with ten characters, push
  // the summary right instead of being cut.
  for (const Subcommand& c : subcommands) std::fprintf(out, "  %-8s %s\n      %s\n", c.name, c.summary, c.usage);
  std::fprintf(out, "\n'duvidize-song COMMAND --help' shows one command's usage.\n");
}

}  // namespace

// Exits with 2 when the command is missing or unknown. Help goes to stdout and exits with 0, while
// a bare call prints the same usage to stderr.
int main(int argc, char** argv) {
  if (argc < 2) {
    printUsage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
    printUsage(stdout);
    return 0;
  }
  for (const Subcommand& c : subcommands)
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  std::fprintf(stderr, "duvidize-song: unknown command '%s' (try duvidize-song --help)\n", argv[1]);
  return 2;
}
