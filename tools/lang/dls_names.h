// DLS waves by name: `dls "Acoustic Grand Piano" c4` in a song is the wave
// that the bank's instrument of that name plays for that key. Resolved at
// build time against the bank the build sees; the song file keeps the index.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dvz {

struct DlsNames {
  struct Region {
    int lowKey, highKey;
    int wave;  // the wave's index as DlsWave counts it
  };
  struct Instrument {
    std::string name;
    int program;
    bool drum;
    std::vector<Region> regions;
  };
  std::vector<Instrument> instruments;  // in the file's order

  // The first instrument whose own name, or (melodic only) General MIDI
  // name of its program, is `name` (case ignored) and its region for key.
  // Without one: nothing, and error says why.
  std::optional<int> wave(std::string_view name, int key, std::string& error) const;
  // A name and key that wave() resolves to `wave`, if the bank plays it.
  std::optional<std::pair<std::string, int>> nameOf(int wave) const;
};

// The General MIDI name of a melodic program 0 ... 127.
const char* generalMidiName(int program);

}  // namespace dvz
