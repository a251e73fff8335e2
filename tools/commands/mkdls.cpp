// mkdls: a General MIDI DLS bank for the engine's DlsWave nodes, made from
// a SoundFont (Linux has no system DLS file).
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/output_file.h"
#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"
#include "tools/formats/gm_bank.h"

namespace dvz {

int runMkdls(int argc, char** argv) {
  constexpr const char* usage = "mkdls SOUNDFONT.sf2 -o OUT.dls [--rate 22050] [--list WAVES.md]";
  Arguments args = parseArguments(argc, argv, {"-o", "--rate", "--list"});
  if (args.help) return reportUsage("mkdls", usage, "");
  if (!args.error.empty()) return reportUsage("mkdls", usage, args.error);
  if (args.positional.size() != 1) return reportUsage("mkdls", usage, "give exactly one SoundFont");
  if (!args.options.count("-o") && !args.options.count("--list"))
    return reportUsage("mkdls", usage, "no output file given (-o OUT.dls or --list WAVES.md)");
  uint32_t rate = gmBankRate;
  if (args.options.count("--rate")) {
    const std::string& text = args.options["--rate"];
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 1000 || value > 192000)
      return reportUsage("mkdls", usage, "--rate takes a whole number of Hz from 1000 to 192000");
    rate = static_cast<uint32_t>(value);
  }

  const std::string& soundFont = args.positional[0];
  const std::string dlsPath = args.options.count("-o") ? args.options["-o"] : "";
  const std::string listPath = args.options.count("--list") ? args.options["--list"] : "";
  std::string error;
  if ((!dlsPath.empty() && outputIsAnInput(dlsPath, {soundFont, listPath}, error)) ||
      (!listPath.empty() && outputIsAnInput(listPath, {soundFont, dlsPath}, error)))
    return reportError("mkdls", error, exitBadFile);
  // The first output is created before the SoundFont is read (one output is
  // open at a time), so an unwritable path is reported at once.
  OutputFile firstOutput;
  if (!firstOutput.open(dlsPath.empty() ? listPath : dlsPath, error)) return reportError("mkdls", error, exitBadFile);

  GmBank bank;
  if (!readSoundFontBank(soundFont, rate, bank, error)) return reportError("mkdls", error, exitBadFile);
  // Both files are made before either is written, so a refused bank leaves
  // neither behind.
  std::vector<uint8_t> dls;
  if (!writeDlsBank(bank, dls, error)) return reportError("mkdls", soundFont + ": " + error, exitBadFile);
  std::string listing = bankListing(bank, std::filesystem::path(soundFont).filename().string());

  std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(listing.data()), listing.size());
  if (!firstOutput.write(dlsPath.empty() ? text : dls, error) || !firstOutput.commit(error))
    return reportError("mkdls", error, exitBadFile);
  if (!dlsPath.empty() && !listPath.empty() && !writeFileAtomically(listPath, {text}, error))
    return reportError("mkdls", error, exitBadFile);
  std::fprintf(stderr, "%zu instruments, %zu waves, %zu bytes\n", bank.instruments.size(), bank.waves.size(), dls.size());
  return 0;
}

}  // namespace dvz
