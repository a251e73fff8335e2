// A song source as `duvidize-song build` takes it, and the disassembly round
// trip: whatever compiles must pass every check, and its disassembly must
// build the very same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/commands/command_support.h"
#include "tools/lang/song_language.h"

namespace {

// Sources name WAV and MIDI files relative to this directory, so that the
// project's own samples are within reach of `sample 0 "samples/kick.wav"`.
constexpr const char* sourceDir = DVZ_FUZZ_SOURCE_DIR;

bool compile(const std::string& source, dvz::SongFile& out) {
  dvz::CompileOptions options;
  // No bank: a song that names a DLS wave does not compile here.
  options.dlsNames = [](std::string& error) -> const dvz::DlsNames* {
    error = "no DLS file in the fuzz target";
    return nullptr;
  };
  std::vector<std::string> errors;
  return dvz::compileSongSource(source, "fuzz.dvs", sourceDir, options, out, errors);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dvz::SongFile file;
  if (!compile(std::string(reinterpret_cast<const char*>(data), size), file)) return 0;
  dvz::OpenedSong checked;
  if (!dvz::checkSong(file, checked).empty()) __builtin_trap();  // build reports this as a compiler fault
  dvz::SongFile again;
  if (!compile(dvz::disassembleSong(file), again)) __builtin_trap();
  if (dvz::serializeSongFile(again) != dvz::serializeSongFile(file)) __builtin_trap();
  return 0;
}
