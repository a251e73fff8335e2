// Standard MIDI File import. Times are converted with exact integer
// arithmetic (128-bit products of ticks and tempo) so that the rounding to
// frames and to sequencer ticks does not depend on accumulated float error,
// and so that a time far beyond the song's end cannot wrap round to its start.
#include "tools/formats/midi_import.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <tuple>

#include "base/read_file.h"
#include "engine/patch_format.h"

namespace dvz {
namespace {

using Wide = unsigned __int128;

// A file time is a sum of deltas below 2^28, at most one per byte of the
// file, so below 2^52 it cannot wrap; times a tempo (below 2^24) and the
// sample rate (below 2^16), doubled for rounding, it stays inside 128 bits.
static_assert(maxMidiFileBytes <= (size_t{1} << 24), "file times must stay below 2^52 ticks");

constexpr uint32_t defaultTempoMicroseconds = 500000;  // 120 beats per minute
constexpr uint32_t maxSongTick = 0xFFFFFF;             // three time planes of 8 bits
constexpr uint64_t maxRecordEvents = 0xFFFF;           // the record header's 16-bit count

struct MidiEvent {
  enum Kind { noteOn, noteOff, controlChange, pitchBend, tempo } kind;
  uint64_t time;      // in the file's ticks, from the start
  uint8_t channel;
  uint8_t data1;      // note or controller number
  uint8_t data2;      // velocity or controller value; for bends the 7 high bits
  uint32_t tempoMicroseconds;
  size_t offset;      // of the event's first byte, for messages
  uint32_t track;
};

std::string at(size_t offset) { return "byte " + std::to_string(offset) + ": "; }

class ByteCursor {
 public:
  ByteCursor(std::span<const uint8_t> bytes, size_t position, size_t end) : bytes_(bytes), position_(position), end_(end) {}
  size_t position() const { return position_; }
  bool atEnd() const { return position_ >= end_; }
  bool has(size_t count) const { return end_ - position_ >= count; }
  uint8_t peek() const { return bytes_[position_]; }
  uint8_t take() { return bytes_[position_++]; }
  void skip(size_t count) { position_ += count; }
  uint32_t bigEndian(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 8 | take();
    return v;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_;
  size_t end_;
};

// How file ticks become frames. With quarter-note timing the tempo map
// decides; with SMPTE timing every file tick is the same fraction of frames.
struct TimeBase {
  bool smpte = false;
  uint32_t ticksPerQuarter = 0;
  Wide smpteNumerator = 0, smpteDenominator = 1;  // frames per file tick
};

class MidiParser {
 public:
  explicit MidiParser(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool parse(TimeBase& timeBase, std::vector<MidiEvent>& events, std::string& error) {
    if (bytes_.size() > maxMidiFileBytes) {
      error = "the file is " + std::to_string(bytes_.size()) + " bytes long, more than the " +
              std::to_string(maxMidiFileBytes) + " a MIDI file may have";
      return false;
    }
    if (bytes_.size() < 14 || !std::equal(bytes_.begin(), bytes_.begin() + 4, "MThd")) {
      error = at(0) + "not a Standard MIDI File (it does not begin with an \"MThd\" chunk)";
      return false;
    }
    ByteCursor header(bytes_, 4, bytes_.size());
    uint32_t headerLength = header.bigEndian(4);
    if (headerLength < 6 || headerLength > bytes_.size() - 8) {
      error = at(4) + "header chunk length " + std::to_string(headerLength) + " is invalid";
      return false;
    }
    uint32_t format = header.bigEndian(2);
    uint32_t trackCount = header.bigEndian(2);
    uint32_t division = header.bigEndian(2);
    if (format > 1) {
      error = at(8) + "MIDI file format " + std::to_string(format) + " is not supported (only formats 0 and 1)";
      return false;
    }
    if (format == 0 && trackCount != 1) {
      error = at(10) + "a format 0 file must hold exactly one track, the header says " + std::to_string(trackCount);
      return false;
    }
    if (!readDivision(division, timeBase, error)) return false;

    size_t position = 8 + headerLength;
    uint32_t tracksRead = 0;
    while (tracksRead < trackCount) {
      if (bytes_.size() - position < 8) {
        error = at(position) + "the header announces " + std::to_string(trackCount) + " tracks but the file ends after " +
                std::to_string(tracksRead);
        return false;
      }
      ByteCursor chunk(bytes_, position, bytes_.size());
      bool isTrack = std::equal(bytes_.begin() + position, bytes_.begin() + position + 4, "MTrk");
      chunk.skip(4);
      uint32_t length = chunk.bigEndian(4);
      if (length > bytes_.size() - position - 8) {
        error = at(position + 4) + "chunk length " + std::to_string(length) + " runs past the end of the file";
        return false;
      }
      if (isTrack) {
        if (!parseTrack(tracksRead, position + 8, position + 8 + length, events, error)) return false;
        ++tracksRead;
      }
      position += 8 + length;  // chunks of unknown kinds are skipped
    }
    return true;
  }

 private:
  bool readDivision(uint32_t division, TimeBase& timeBase, std::string& error) {
    if (division & 0x8000) {
      int framesPerSecond = -static_cast<int8_t>(division >> 8);
      uint32_t ticksPerFrame = division & 0xFF;
      if ((framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30) ||
          ticksPerFrame == 0) {
        error = at(12) + "SMPTE time division " + std::to_string(framesPerSecond) + " fps, " +
                std::to_string(ticksPerFrame) + " ticks per frame is invalid";
        return false;
      }
      timeBase.smpte = true;
      // 29 stands for 29.97 (30000/1001) frames per second.
      Wide rateNumerator = framesPerSecond == 29 ? 30000 : static_cast<Wide>(framesPerSecond);
      Wide rateDenominator = framesPerSecond == 29 ? 1001 : 1;
      timeBase.smpteNumerator = static_cast<Wide>(sampleRate) * rateDenominator;
      timeBase.smpteDenominator = rateNumerator * ticksPerFrame;
    } else {
      if (division == 0) {
        error = at(12) + "time division of 0 ticks per quarter note is invalid";
        return false;
      }
      timeBase.ticksPerQuarter = division;
    }
    return true;
  }

  bool parseTrack(uint32_t track, size_t begin, size_t end, std::vector<MidiEvent>& events, std::string& error) {
    ByteCursor cursor(bytes_, begin, end);
    std::string where = " (track " + std::to_string(track) + ")";
    uint64_t time = 0;
    int runningStatus = -1;
    auto cutOff = [&](size_t eventStart) {
      error = at(eventStart) + "track " + std::to_string(track) + " ends in the middle of an event";
      return false;
    };
    auto keep = [&](MidiEvent::Kind kind, size_t eventStart, uint8_t channel, uint8_t data1, uint8_t data2,
                    uint32_t tempoMicroseconds) {
      if (events.size() == maxMidiEvents) {
        error = at(eventStart) + "more than " + std::to_string(maxMidiEvents) +
                " notes, controllers, pitch bends and tempo changes in the file" + where;
        return false;
      }
      events.push_back({kind, time, channel, data1, data2, tempoMicroseconds, eventStart, track});
      return true;
    };
    while (!cursor.atEnd()) {
      size_t eventStart = cursor.position();
      uint32_t delta = 0;
      if (!readVariableLength(cursor, delta, error)) return error.empty() ? cutOff(eventStart) : false;
      time += delta;
      if (cursor.atEnd()) return cutOff(eventStart);
      size_t statusAt = cursor.position();
      int status;
      if (cursor.peek() & 0x80) {
        status = cursor.take();
      } else if (runningStatus >= 0) {
        status = runningStatus;
      } else {
        error = at(statusAt) + "data byte without a status byte (no running status in effect)" + where;
        return false;
      }

      if (status == 0xFF || status == 0xF0 || status == 0xF7) {
        runningStatus = -1;  // meta and system exclusive events cancel running status
        uint8_t metaType = 0;
        if (status == 0xFF) {
          if (cursor.atEnd()) return cutOff(eventStart);
          metaType = cursor.take();
        }
        uint32_t length = 0;
        if (!readVariableLength(cursor, length, error)) return error.empty() ? cutOff(eventStart) : false;
        if (!cursor.has(length)) return cutOff(eventStart);
        if (status == 0xFF && metaType == 0x2F) return true;  // end of track
        if (status == 0xFF && metaType == 0x51) {
          if (length != 3) {
            error = at(statusAt) + "tempo event with " + std::to_string(length) + " data bytes (3 expected)" + where;
            return false;
          }
          uint32_t microseconds = cursor.bigEndian(3);
          if (microseconds == 0) {
            error = at(statusAt) + "tempo of 0 microseconds per quarter note" + where;
            return false;
          }
          if (!keep(MidiEvent::tempo, eventStart, 0, 0, 0, microseconds)) return false;
        } else {
          cursor.skip(length);
        }
        continue;
      }
      if (status >= 0xF0) {
        error = at(statusAt) + "status byte 0x" + hex(status) + " does not belong in a MIDI file" + where;
        return false;
      }

      runningStatus = status;
      int kind = status & 0xF0;
      uint8_t channel = status & 0x0F;
      int dataCount = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
      uint8_t data[2] = {0, 0};
      for (int i = 0; i < dataCount; ++i) {
        if (cursor.atEnd()) return cutOff(eventStart);
        if (cursor.peek() & 0x80) {
          error = at(cursor.position()) + "status byte 0x" + hex(cursor.peek()) + " where a data byte belongs" + where;
          return false;
        }
        data[i] = cursor.take();
      }
      bool kept = true;
      switch (kind) {
        case 0x90:
          kept = keep(data[1] ? MidiEvent::noteOn : MidiEvent::noteOff, eventStart, channel, data[0], data[1], 0);
          break;
        case 0x80:
          kept = keep(MidiEvent::noteOff, eventStart, channel, data[0], 0, 0);
          break;
        case 0xB0:
          kept = keep(MidiEvent::controlChange, eventStart, channel, data[0], data[1], 0);
          break;
        case 0xE0:
          kept = keep(MidiEvent::pitchBend, eventStart, channel, 0, data[1], 0);
          break;
        default:  // aftertouch and program change have no place in a song stream
          break;
      }
      if (!kept) return false;
    }
    return true;
  }

  // False with an empty error when the track ends inside the number.
  static bool readVariableLength(ByteCursor& cursor, uint32_t& value, std::string& error) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (cursor.atEnd()) return false;
      uint8_t b = cursor.take();
      value = value << 7 | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    error = at(cursor.position() - 4) + "variable-length number longer than four bytes";
    return false;
  }

  static std::string hex(int value) {
    const char* digits = "0123456789ABCDEF";
    return {digits[(value >> 4) & 15], digits[value & 15]};
  }

  std::span<const uint8_t> bytes_;
};

Wide roundedQuotient(Wide numerator, Wide denominator) { return (2 * numerator + denominator) / (2 * denominator); }

// Frames of every event from the tempo map, in full: a time past the song
// stream's end must stay past it. Events arrive sorted by file time, so one
// pass keeps the elapsed tick-microseconds up to the current tempo.
std::vector<Wide> eventFrames(const TimeBase& timeBase, const std::vector<MidiEvent>& events) {
  std::vector<Wide> frames(events.size());
  uint64_t segmentStart = 0;
  Wide elapsed = 0;  // file ticks times microseconds per quarter, up to segmentStart
  uint32_t tempo = defaultTempoMicroseconds;
  const Wide quarterDenominator = static_cast<Wide>(timeBase.ticksPerQuarter) * 1000000;
  for (size_t i = 0; i < events.size(); ++i) {
    const MidiEvent& e = events[i];
    if (timeBase.smpte) {
      frames[i] = roundedQuotient(static_cast<Wide>(e.time) * timeBase.smpteNumerator, timeBase.smpteDenominator);
      continue;
    }
    Wide total = elapsed + static_cast<Wide>(e.time - segmentStart) * tempo;
    frames[i] = roundedQuotient(total * sampleRate, quarterDenominator);
    if (e.kind == MidiEvent::tempo) {
      elapsed = total;
      segmentStart = e.time;
      tempo = e.tempoMicroseconds;
    }
  }
  return frames;
}

std::string channelAtTick(int channel, uint64_t tick) {
  return "channel " + std::to_string(channel) + " at tick " + std::to_string(tick);
}

// The engine's limits: at most 65536 records, and at most 32 note-ons and 32
// note-offs queued for a manager per control period. A record counts at most
// 65535 events, so a longer run of one channel's events takes several.
bool checkLimits(const std::vector<SongEvent>& events, std::string& error) {
  std::map<std::tuple<int, int, int>, uint64_t> runLengths;  // channel, kind, slot
  std::map<std::tuple<uint32_t, int, int>, int> notesPerTick;
  for (const SongEvent& e : events) {
    ++runLengths[{e.channel, e.kind, e.kind == SongEvent::controller ? e.slot : 0}];
    if (e.kind != SongEvent::controller && ++notesPerTick[{e.tick, e.channel, e.kind}] == noteQueueSize + 1) {
      error = channelAtTick(e.channel, e.tick) + ": more than " + std::to_string(noteQueueSize) +
              (e.kind == SongEvent::noteOn ? " note-ons" : " note-offs") + " in one tick (a voice manager queues at most " +
              std::to_string(noteQueueSize) + " per control period)";
      return false;
    }
  }
  uint64_t records = 0;
  for (const auto& [run, length] : runLengths) records += (length + maxRecordEvents - 1) / maxRecordEvents;
  if (records > maxSongRecords) {
    error = "the events need " + std::to_string(records) + " records, more than the song stream's " +
            std::to_string(maxSongRecords);
    return false;
  }
  return true;
}

}  // namespace

bool importMidi(std::span<const uint8_t> bytes, uint32_t tickLength, double tailSeconds, ImportedNotes& out,
                std::string& error) {
  if (tickLength == 0 || tickLength % 16 != 0) {
    error = "tick length " + std::to_string(tickLength) + " is not a positive multiple of 16";
    return false;
  }
  if (!(tailSeconds >= 0) || tailSeconds > 3600) {
    error = "tail of " + std::to_string(tailSeconds) + " s is outside 0 to 3600 s";
    return false;
  }
  TimeBase timeBase;
  std::vector<MidiEvent> midiEvents;
  if (!MidiParser(bytes).parse(timeBase, midiEvents, error)) return false;
  // Tracks were read one after another; merge them by time, track order
  // breaking ties, so that a tempo change in track 0 precedes notes at its time.
  std::stable_sort(midiEvents.begin(), midiEvents.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.time < b.time; });
  std::vector<Wide> frames = eventFrames(timeBase, midiEvents);

  ImportedNotes result;
  result.tempo = 120.0f;
  bool tempoSeen = false;
  // Note-ons still sounding per channel and key, oldest first: a note-off
  // ends the oldest, as MIDI players usually pair them.
  std::map<std::pair<int, int>, std::deque<uint32_t>> sounding;
  uint32_t lastTick = 0;
  for (size_t i = 0; i < midiEvents.size(); ++i) {
    const MidiEvent& e = midiEvents[i];
    if (e.kind == MidiEvent::tempo) {
      if (!tempoSeen) result.tempo = static_cast<float>(60000000.0 / e.tempoMicroseconds);
      tempoSeen = true;
      continue;
    }
    Wide tick = roundedQuotient(frames[i], tickLength);
    SongEvent song{};
    song.channel = e.channel;
    switch (e.kind) {
      case MidiEvent::noteOn:
        song.kind = SongEvent::noteOn;
        song.value = e.data1;
        song.velocity = e.data2;
        sounding[{e.channel, e.data1}].push_back(static_cast<uint32_t>(std::min<Wide>(tick, UINT32_MAX)));
        break;
      case MidiEvent::noteOff: {
        auto& open = sounding[{e.channel, e.data1}];
        if (open.empty()) continue;  // ends nothing
        // Within a tick note-offs are delivered before note-ons, so an off on
        // its note's own tick would leave the note hanging.
        if (open.front() == tick) ++tick;
        open.pop_front();
        song.kind = SongEvent::noteOff;
        song.value = e.data1;
        break;
      }
      case MidiEvent::controlChange:
        if (e.data1 == 0) continue;  // slot 0 carries pitch bend
        song.kind = SongEvent::controller;
        song.slot = e.data1;
        song.value = e.data2;
        break;
      case MidiEvent::pitchBend:
        song.kind = SongEvent::controller;
        song.slot = 0;
        song.value = e.data2;
        break;
      case MidiEvent::tempo:
        break;
    }
    if (tick > maxSongTick) {
      // Whole seconds: below 2^57, as file times are below 2^52 ticks.
      const uint64_t seconds = static_cast<uint64_t>(frames[i] / sampleRate);
      error = at(e.offset) + "track " + std::to_string(e.track) + ": event at file tick " + std::to_string(e.time) +
              ", " + std::to_string(seconds) + " s in, is beyond the song stream's last tick " + std::to_string(maxSongTick) +
              " (" + std::to_string(maxSongTick * uint64_t{tickLength} / sampleRate) + " s at " +
              std::to_string(tickLength) + " frames a tick)";
      return false;
    }
    song.tick = static_cast<uint32_t>(tick);
    lastTick = std::max(lastTick, song.tick);
    result.events.push_back(song);
  }
  // The bump of a note-off can move it behind later events of its channel.
  std::stable_sort(result.events.begin(), result.events.end(),
                   [](const SongEvent& a, const SongEvent& b) { return a.tick < b.tick; });
  if (!checkLimits(result.events, error)) return false;

  uint64_t tailFrames = static_cast<uint64_t>(std::llround(tailSeconds * sampleRate));
  uint64_t length = (result.events.empty() ? 0 : static_cast<uint64_t>(lastTick) * tickLength) + tailFrames;
  if (length > maxSongFrames || renderedFrames(static_cast<int64_t>(length), tickLength) > maxSongFrames) {
    error = "the song would be " + std::to_string(length) + " frames long, more than the two-hour limit of " +
            std::to_string(maxSongFrames) + " frames";
    return false;
  }
  result.songLength = static_cast<int32_t>(length);
  out = std::move(result);
  return true;
}

bool importMidiFile(const std::string& path, uint32_t tickLength, double tailSeconds, ImportedNotes& out,
                    std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readInputFile(path, bytes, error, maxMidiFileBytes + 1)) return false;
  if (!importMidi(bytes, tickLength, tailSeconds, out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace dvz
