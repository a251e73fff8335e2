// Standard MIDI File import: turns the notes, controllers and pitch bends of
// a format 0 or 1 file into song events on the sequencer's tick grid.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/authoring/patch_builder.h"

namespace dvz {

constexpr uint32_t defaultMidiTickLength = 128;
constexpr double defaultMidiTailSeconds = 2.0;
// What a file may hold, so that a small file cannot ask for much memory: 16
// MiB, and a million notes, controllers, pitch bends and tempo changes (the
// events the importer keeps, about 40 bytes each).
constexpr size_t maxMidiFileBytes = size_t{16} << 20;
constexpr size_t maxMidiEvents = 1000000;

struct ImportedNotes {
  float tempo;         // the file's first tempo in beats per minute, 120 if it has none
  int32_t songLength;  // frames: the last event's position plus the tail
  std::vector<SongEvent> events;  // ordered by tick, file order within a tick
  std::vector<std::string> warnings;  // one line each, not prefixed with the file's name
};

// What controller 64 does: by default a note released while the pedal is
// down sounds on until the pedal comes up (or its key is struck again);
// keepRawEvents leaves the note-offs where the file has them.
enum class SustainPedal { extendNotes, keepRawEvents };

// The tick lengths MIDI import works with: a positive multiple of the control
// period, so that every event lands on a control tick.
bool isMidiTickLength(uint32_t tickLength);
std::string midiTickLengthRule();

// tickLength must pass isMidiTickLength. On failure: false, and error holds
// one line naming the file and the byte offset (and track) or tick concerned.
bool importMidiFile(const std::string& path, uint32_t tickLength, double tailSeconds, ImportedNotes& out,
                    std::string& error, SustainPedal pedal = SustainPedal::extendNotes);
// The same for a file already in memory; errors are not prefixed with a name.
bool importMidi(std::span<const uint8_t> bytes, uint32_t tickLength, double tailSeconds, ImportedNotes& out,
                std::string& error, SustainPedal pedal = SustainPedal::extendNotes);

}  // namespace dvz
