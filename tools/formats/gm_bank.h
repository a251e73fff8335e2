// A General MIDI wave bank made from a SoundFont: the melodic presets of
// bank 0 and the drum kits of bank 128, one wave per SoundFont sample they
// use, written as a DLS Level 1 file whose waves the engine's loader finds
// in order (wave index i is the i-th wave of the pool).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lang/dls_names.h"

namespace dvz {

// The rate the engine's loader takes every DLS wave to have.
constexpr uint32_t gmBankRate = 22050;

struct BankWave {
  std::string name;  // the SoundFont sample's name
  std::vector<int16_t> samples;
};

// DLS Level 1 has no layers, so a key belongs to one region at most.
struct BankRegion {
  int lowKey = 0;
  int highKey = 127;
  int wave = 0;  // index into GmBank::waves
  int unityNote = 60;
  int fineTuneCents = 0;
  bool loops = false;
  uint32_t loopStart = 0;  // in samples at the bank's rate
  uint32_t loopLength = 0;
};

struct BankInstrument {
  std::string name;
  int program = 0;
  bool drum = false;  // the SoundFont's bank 128
  std::vector<BankRegion> regions;
};

struct GmBank {
  uint32_t rate = gmBankRate;
  std::vector<BankInstrument> instruments;  // melodic by program, then drum kits
  std::vector<BankWave> waves;
};

// Reads the SoundFont and brings its samples to `rate` with libsoxr.
// On failure: false, error = "FILE: reason".
bool readSoundFontBank(const std::string& path, uint32_t rate, GmBank& bank, std::string& error);

// The DLS file's bytes. False with a one-line reason when the engine's
// loader could not take the bank whole (too many waves, past its read
// limit, or a byte scan that would not find exactly the waves written).
bool writeDlsBank(const GmBank& bank, std::vector<uint8_t>& bytes, std::string& error);

// The instruments, regions and wave indices of a DLS file, for songs that
// name their waves. On failure: false, error = "FILE: reason".
bool readDlsNames(const std::string& path, DlsNames& names, std::string& error);

// A Markdown table: wave index -> instrument, key range, root key, loop.
std::string bankListing(const GmBank& bank, const std::string& soundFontName);

}  // namespace dvz
