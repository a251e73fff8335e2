// exe: a copy of the player with a song appended, so that the song plays as
// its own program with the player's banner, flow and WAV file.
// song/appended_song.h has the layout.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/output_file.h"
#include "base/read_file.h"
#include "song/appended_song.h"
#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"

namespace dvz {
namespace {

// The song is the only positional argument. -o is required and --player is optional.
constexpr const char* usage = "exe SONG.dvz -o NAME [--player FILE]";
constexpr const char* help =
    "  -o NAME        the executable to write (mode 0777 less the umask)\n"
    "  --player FILE  the player to copy; default: duvidize beside this program,\n"
    "                 then ../player/duvidize (the build tree)\n";
// A player is a few megabytes; this only keeps a wrong --player from taking
// all the memory.
constexpr size_t maxPlayerBytes = size_t{256} << 20;

// The player beside this program, else where the build tree puts it; empty
// when neither is there.
std::string defaultPlayer() {
  std::error_code error;
  // /proc/self/exe gives this program's own path on Linux. Without it, there is no default player.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // The player beside this program is tried first, then the build-tree location. The first one
  // that is executable wins.
  for (std::filesystem::path candidate : {self.parent_path() / "duvidize", self.parent_path() / "../player/duvidize"})
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
  return {};
}

// Comparing device and inode catches the same file reached through another spelling, a symlink or
// a hard link. If either path cannot be stat'ed, as with an output that does not exist yet, the
// answer is false.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// 1234567 -> "1,234,567"
std::string groupedDigits(size_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  // The 7 digits of 1234567 get a comma before index 1 (6 digits remain) and before index 4 (3
  // remain), giving "1,234,567".
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace

int runExe(int argc, char** argv) {
  Arguments args = parseArguments(argc, argv, {"-o", "--player"});
  if (args.help) {
    // Help prints the usage line and then the option text, both to stdout.
    reportUsage("exe", usage, "");
    std::printf("%s", help);
    return 0;
  }
  if (!args.error.empty()) return reportUsage("exe", usage, args.error);
  if (args.positional.size() != 1) return reportUsage("exe", usage, "give exactly one song file");
  if (!args.options.count("-o")) return reportUsage("exe", usage, "no output file given (-o NAME)");
  const std::string& songPath = args.positional[0];
  const std::string& outPath = args.options["-o"];

  std::string player = args.options.count("--player") ? args.options["--player"] : defaultPlayer();
  if (player.empty())
    return reportError("exe", "no player found beside this program or in ../player/ (give --player FILE)", exitUsage);
  // Writing over the song or the player would replace an input that this command still has to
  // read, so an output that is either of them is refused.
  for (const std::string* input : std::initializer_list<const std::string*>{&songPath, &player})
    if (sameFile(outPath, *input))
      return reportError("exe", outPath + ": is the input " + *input + "; the output must be another file", exitUsage);

  OpenedSong opened;
  // The song passes every check before the player is read, so a bad song fails without touching
  // the player.
  std::vector<std::string> problems = openSong(songPath, opened);
  if (!problems.empty()) {
    printErrorLines(problems);
    return exitBadFile;
  }
  std::vector<uint8_t> playerBytes;
  std::string error;
  if (!readLimitedInputFile(player, playerBytes, error, maxPlayerBytes, "a player"))
    return reportError("exe", error, exitBadFile);
  // The appended bytes are re-serialized from the loaded file, not copied from disk.
  std::vector<uint8_t> song = serializeSongFile(opened.file);
  std::vector<uint8_t> executable;
  if (!appendSong(playerBytes, song, executable, error)) return reportError("exe", player + ": " + error, exitBadFile);
  // The file is created with mode 0777, which the umask reduces, so the result can be run
  // directly. Because the write is atomic, a failure leaves no partial executable.
  if (!writeFileAtomically(outPath, {executable}, error, 0777)) return reportError("exe", error, exitBadFile);
  std::printf("wrote %s: %s bytes (player %s + song %s)\n", outPath.c_str(), groupedDigits(executable.size()).c_str(),
              groupedDigits(playerBytes.size()).c_str(), groupedDigits(song.size()).c_str());
  return 0;
}

}  // namespace dvz
