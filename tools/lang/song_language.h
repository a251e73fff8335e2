// The song language: a readable source (nodes by name, inputs by name,
// symbolic parameter fields, voice graphs, channels, notes, samples and
// texts) compiled into a song file, and song files disassembled back into
// a source that builds the same bytes. docs/song-language.md describes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "song/song_file.h"
#include "tools/lang/dls_names.h"

namespace dvz {

// The largest song source and WAV sample file the compiler reads: a source is
// text, and a sample is GSM-coded into the song, so both stay far below.
constexpr size_t maxSourceBytes = size_t{16} << 20;
constexpr size_t maxSampleFileBytes = size_t{64} << 20;

struct CompileOptions {
  std::string midiPath;  // empty: the notes come from the source
  // The DLS bank that `dls "NAME" KEY` is resolved against, asked for only
  // when a song names a wave: null with error set when there is none.
  std::function<const DlsNames*(std::string& error)> dlsNames;
  // When set, every file the compiler opens (or tries to: the source, MIDI
  // and sample files) is appended to it in the order read; duplicates stay.
  std::vector<std::string>* filesRead = nullptr;
  // When set, warnings about a song that compiled are appended to it, as
  // lines "FILE:LINE:COL: warning: message" ("FILE: warning: message" where
  // no source position is known).
  std::vector<std::string>* warnings = nullptr;
  // Keep a MIDI file's note-offs where they are, whatever the sustain pedal does.
  bool midiNoSustain = false;
  // When set, the source's names of the nodes it lays out, by patch word:
  // "lead.env" for env in voice block lead, and "master".
  std::map<uint32_t, std::string>* nodeNames = nullptr;
};

// One mistake repeated by a loop can give a line per note: programs show at
// most this many error lines, then "... and N more errors".
constexpr size_t shownErrorLines = 20;
std::string moreErrorsLine(size_t hiddenCount);

// Errors are lines "FILE:LINE:COL: message", at most shownErrorLines of them
// and then moreErrorsLine; returns false if there is any.
bool compileSongFile(const std::string& sourcePath, const CompileOptions& options, SongFile& out,
                     std::vector<std::string>& errors);
// baseDir is where WAV and MIDI files named in the source are looked up.
bool compileSongSource(const std::string& sourceText, const std::string& fileNameForErrors, const std::string& baseDir,
                       const CompileOptions& options, SongFile& out, std::vector<std::string>& errors);

// A source that builds back to the same bytes. Patches laid out by this
// compiler come back as named nodes; any other layout comes back as raw
// patch words (and a song stream that the events cannot reproduce as raw
// bytes), with a comment saying so.
// With a DLS bank, DlsWave nodes name their waves (`dls "NAME" KEY`) where
// the bank plays them.
std::string disassembleSong(const SongFile& file, const DlsNames* dlsNames = nullptr);
// The names disassembleSong gives the patch's nodes, by word index: records
// ("oscillator1", per-voice ones as "voice1.envelope1"), "master" and the
// channel outputs ("channel0"). Empty when it writes the patch raw.
std::map<uint32_t, std::string> nodeNames(const SongFile& file);

}  // namespace dvz
