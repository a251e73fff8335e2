// The two banks of recorded sound, filled once when a song starts and only
// read afterwards: the song's own GSM 6.10 samples, brought to 44100 Hz by
// an integer factor with linear interpolation, and the waves of a General
// MIDI DLS file, each 22050 Hz sample written twice.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace dvz {

// Decodes the sample records that start at `records` (the word after the
// attached byte blocks) up to the end word into engine.sampleSlots. A
// record that cannot be decoded gets a slot of length 0; one line per such
// record comes back.
std::vector<std::string> loadSongSamples(Engine& engine, const uint16_t* records);

// A "data" chunk as the byte scan sees it: where its samples start, the
// wave length the engine gives it and how many samples it reads.
struct DlsDataChunk {
  size_t sampleOffset;
  uint32_t length;
  size_t samples;
};

// The "data" chunks a byte scan of the first dlsReadLimit bytes of the file
// finds, up to dlsWaveCount. The bank writer checks its files with it.
std::vector<DlsDataChunk> scanDlsDataChunks(std::span<const uint8_t> file);

// Takes every chunk scanDlsDataChunks finds as 16-bit mono samples.
void loadDlsWaves(Engine& engine, std::span<const uint8_t> file);

}  // namespace dvz
