// Standard MIDI File import. Times are converted with exact integer
// arithmetic (128-bit products of ticks and tempo) so that the rounding to
// frames and to sequencer ticks does not depend on accumulated float error,
// and so that a time far beyond the song's end cannot wrap round to its start.
#include "tools/formats/midi_import.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <cstdio>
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
  // Time signatures, to name an event's bar and beat: from this file tick on,
  // bars of `beats` beats of 4/2^denominatorPower quarters.
  struct Meter {
    uint64_t time;
    uint32_t beats, denominatorPower;
  };
  std::vector<Meter> meters;
};

// Where an event is in the music, for errors about it: "track 1, MIDI
// channel 10, 3:2:0 (4.500 s)" with bar:beat:tick counted from 1:1:0 in the
// file's time signatures (4/4 until the first), tick in file ticks within
// the beat. SMPTE-timed files have no bars.
std::string musicalTime(const TimeBase& timeBase, uint64_t time, Wide frames) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f s", static_cast<double>(frames) / sampleRate);
  if (timeBase.smpte) return seconds;
  std::vector<TimeBase::Meter> meters = timeBase.meters;
  std::stable_sort(meters.begin(), meters.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  meters.insert(meters.begin(), {0, 4, 2});
  auto beatTicks = [&](const TimeBase::Meter& meter) {
    return std::max<uint64_t>(1, uint64_t{timeBase.ticksPerQuarter} * 4 >> meter.denominatorPower);
  };
  auto barTicks = [&](const TimeBase::Meter& meter) { return beatTicks(meter) * std::max<uint32_t>(1, meter.beats); };
  uint64_t bar = 0;
  size_t m = 0;
  for (; m + 1 < meters.size() && meters[m + 1].time <= time; ++m)
    // a new signature starts a bar: a part bar before it counts as one
    bar += (meters[m + 1].time - meters[m].time + barTicks(meters[m]) - 1) / barTicks(meters[m]);
  const uint64_t into = time - meters[m].time;
  bar += into / barTicks(meters[m]);
  const uint64_t beat = into % barTicks(meters[m]) / beatTicks(meters[m]);
  const uint64_t tick = into % beatTicks(meters[m]);
  return std::to_string(bar + 1) + ":" + std::to_string(beat + 1) + ":" + std::to_string(tick) + " (" + seconds + ")";
}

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
    timeBase.meters = std::move(meters_);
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
    std::string where = " (track " + std::to_string(track + 1) + ")";  // counted from 1, as MIDI tools show them
    uint64_t time = 0;
    int runningStatus = -1;
    auto cutOff = [&](size_t eventStart) {
      error = at(eventStart) + "track " + std::to_string(track + 1) + " ends in the middle of an event";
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
        } else if (status == 0xFF && metaType == 0x58 && length >= 2) {
          uint32_t beats = cursor.take(), denominatorPower = cursor.take();
          cursor.skip(length - 2);
          // only to name bars in messages: a nonsense signature is not worth refusing the file
          if (denominatorPower <= 6) meters_.push_back({time, beats, denominatorPower});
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
  std::vector<TimeBase::Meter> meters_;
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

constexpr uint8_t sustainController = 64;

// Where a note's events sit in the event list while notes are paired.
struct NoteEvents {
  size_t on;
  std::optional<size_t> off;
};

// Ends held notes where the pedal lets them go. A note released while the
// pedal is down is held; a key holds at most one note, so striking it again
// (or releasing it with another of its notes still pressed) ends the held
// one at once.
class NotePairing {
 public:
  NotePairing(std::vector<SongEvent>& events, std::vector<NoteEvents>& notes, std::vector<bool>& dropped,
              SustainPedal pedal)
      : events_(events), notes_(notes), dropped_(dropped), sustain_(pedal == SustainPedal::extendNotes) {}

  void noteOn(const SongEvent& on) {
    endHeld(on.channel, on.value, on.tick);
    sounding_[{on.channel, on.value}].push_back(notes_.size());
    notes_.push_back({events_.size(), std::nullopt});
    events_.push_back(on);
    dropped_.push_back(false);
  }

  // Pairs the off with the oldest sounding note of its key, as MIDI players
  // usually do; an off that ends nothing is dropped.
  void noteOff(int channel, int key, uint32_t tick) {
    auto& open = sounding_[{channel, key}];
    if (open.empty()) return;
    size_t note = open.front();
    open.pop_front();
    if (sustain_ && pedalDown_[channel] && open.empty()) held_[{channel, key}] = note;
    else end(note, channel, key, tick);
  }

  void pedal(int channel, bool down, uint32_t tick) {
    if (!sustain_) return;
    if (pedalDown_[channel] && !down) endAllHeld(channel, tick);
    pedalDown_[channel] = down;
  }

  void endOfFile(uint32_t tick) {
    for (int channel = 0; channel < 16; ++channel) endAllHeld(channel, tick);
  }

 private:
  void endHeld(int channel, int key, uint32_t tick) {
    auto held = held_.find({channel, key});
    if (held == held_.end()) return;
    size_t note = held->second;
    held_.erase(held);
    // Struck again on its own tick, the held note has no length left: the
    // new note replaces it rather than sound beside it.
    if (events_[notes_[note].on].tick == tick) dropped_[notes_[note].on] = true;
    else end(note, channel, key, tick);
  }

  void endAllHeld(int channel, uint32_t tick) {
    for (auto held = held_.lower_bound({channel, 0}); held != held_.end() && held->first.first == channel;) {
      end(held->second, channel, held->first.second, tick);
      held = held_.erase(held);
    }
  }

  void end(size_t note, int channel, int key, uint32_t tick) {
    // Within a tick note-offs are delivered before note-ons, so an off on
    // its note's own tick would leave the note hanging.
    if (events_[notes_[note].on].tick == tick) ++tick;
    SongEvent off{};
    off.tick = tick;
    off.channel = static_cast<uint8_t>(channel);
    off.kind = SongEvent::noteOff;
    off.value = static_cast<uint8_t>(key);
    notes_[note].off = events_.size();
    events_.push_back(off);
    dropped_.push_back(false);
  }

  std::vector<SongEvent>& events_;
  std::vector<NoteEvents>& notes_;
  std::vector<bool>& dropped_;
  const bool sustain_;
  std::map<std::pair<int, int>, std::deque<size_t>> sounding_;  // pressed notes per channel and key, oldest first
  std::map<std::pair<int, int>, size_t> held_;                  // notes the pedal holds, per channel and key
  bool pedalDown_[16] = {};
};

// A voice manager queues at most noteQueueSize note-ons and as many note-offs
// per control period, and each tick is a control period of its own. Notes
// beyond that move to the next ticks with room, in file order, each keeping
// its length; the warning says how many moved and how far.
std::optional<std::string> spreadCrowdedTicks(std::vector<SongEvent>& events, const std::vector<NoteEvents>& notes,
                                              const std::vector<bool>& dropped, uint32_t tickLength) {
  std::map<std::tuple<int, uint32_t, int>, uint32_t> taken;  // channel, tick, kind
  // Each pass asks for ticks in rising order, so the ticks between the one
  // asked for and the last one given are full: a chord of a million notes
  // must not be walked over again for every note.
  std::map<std::pair<int, int>, uint32_t> lastGiven;  // channel, kind
  auto place = [&](SongEvent& e, uint32_t earliest) {
    uint32_t& last = lastGiven[{e.channel, e.kind}];
    uint32_t tick = std::max(earliest, last);
    while (taken[{e.channel, tick, e.kind}] == noteQueueSize) ++tick;
    ++taken[{e.channel, tick, e.kind}];
    e.tick = last = tick;
  };
  uint64_t moved = 0;
  uint32_t largestShift = 0;
  std::vector<uint32_t> originalOff(notes.size());
  std::vector<std::pair<uint32_t, size_t>> offOrder;  // wanted tick, note
  for (size_t n = 0; n < notes.size(); ++n) {
    if (dropped[notes[n].on]) continue;
    SongEvent& on = events[notes[n].on];
    const uint32_t original = on.tick;
    place(on, original);
    const uint32_t shift = on.tick - original;
    largestShift = std::max(largestShift, shift);
    if (notes[n].off) {
      originalOff[n] = events[*notes[n].off].tick;
      offOrder.emplace_back(originalOff[n] + shift, n);
    } else if (shift) {
      ++moved;
    }
  }
  // Offs in the order they are wanted; ties keep the list's (file) order.
  std::sort(offOrder.begin(), offOrder.end(), [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : *notes[a.second].off < *notes[b.second].off;
  });
  for (auto [wanted, n] : offOrder) {
    SongEvent& off = events[*notes[n].off];
    place(off, wanted);
    largestShift = std::max(largestShift, off.tick - originalOff[n]);
    if (off.tick != originalOff[n]) ++moved;
  }
  if (moved == 0) return std::nullopt;
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", largestShift * static_cast<double>(tickLength) * 1000 / sampleRate);
  return std::to_string(moved) + " note" + (moved == 1 ? "" : "s") + " moved to later ticks, at most " + ms +
         " ms: a channel had more than " + std::to_string(noteQueueSize) +
         " note-ons or note-offs in one tick, more than a voice manager takes in one control period";
}

// The engine's limit of 65536 records. A record counts at most 65535
// events, so a longer run of one channel's events takes several.
bool checkRecordCount(const std::vector<SongEvent>& events, std::string& error) {
  std::map<std::tuple<int, int, int>, uint64_t> runLengths;  // channel, kind, slot
  for (const SongEvent& e : events) ++runLengths[{e.channel, e.kind, e.kind == SongEvent::controller ? e.slot : 0}];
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

bool isMidiTickLength(uint32_t tickLength) { return tickLength != 0 && tickLength % controlPeriod == 0; }

std::string midiTickLengthRule() {
  return "MIDI import needs a tick of a positive multiple of " + std::to_string(controlPeriod) +
         " frames (16, 32, ... 128 ...), so that every note lands on the start of a control period";
}

bool importMidi(std::span<const uint8_t> bytes, uint32_t tickLength, double tailSeconds, ImportedNotes& out,
                std::string& error, SustainPedal pedal) {
  if (!isMidiTickLength(tickLength)) {
    error = "tick length " + std::to_string(tickLength) + ": " + midiTickLengthRule();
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
  std::vector<NoteEvents> notes;
  std::vector<bool> dropped;
  NotePairing pairing(result.events, notes, dropped, pedal);
  uint32_t lastTick = 0;
  size_t lastEvent = 0;  // the latest event, index into midiEvents
  // The track, channel and time of an event, for errors about the music.
  auto place = [&](size_t i) {
    const MidiEvent& e = midiEvents[i];
    return "track " + std::to_string(e.track + 1) + ", MIDI channel " + std::to_string(e.channel + 1) + ", " +
           musicalTime(timeBase, e.time, frames[i]) + ": ";
  };
  for (size_t i = 0; i < midiEvents.size(); ++i) {
    const MidiEvent& e = midiEvents[i];
    if (e.kind == MidiEvent::tempo) {
      if (!tempoSeen) result.tempo = static_cast<float>(60000000.0 / e.tempoMicroseconds);
      tempoSeen = true;
      continue;
    }
    Wide tick = roundedQuotient(frames[i], tickLength);
    if (tick > maxSongTick) {
      error = place(i) + "this event is beyond the song stream's last tick " + std::to_string(maxSongTick) +
              " (" + std::to_string(maxSongTick * uint64_t{tickLength} / sampleRate) + " s at " +
              std::to_string(tickLength) + " frames a tick)";
      return false;
    }
    const uint32_t songTick = static_cast<uint32_t>(tick);
    if (songTick >= lastTick) lastTick = songTick, lastEvent = i;
    SongEvent song{};
    song.tick = songTick;
    song.channel = e.channel;
    switch (e.kind) {
      case MidiEvent::noteOn:
        song.kind = SongEvent::noteOn;
        song.value = e.data1;
        song.velocity = e.data2;
        pairing.noteOn(song);
        break;
      case MidiEvent::noteOff:
        pairing.noteOff(e.channel, e.data1, songTick);
        break;
      case MidiEvent::controlChange:
        if (e.data1 == 0) continue;  // slot 0 carries pitch bend
        song.kind = SongEvent::controller;
        song.slot = e.data1;
        song.value = e.data2;
        result.events.push_back(song);
        dropped.push_back(false);
        if (e.data1 == sustainController) pairing.pedal(e.channel, e.data2 >= 64, songTick);
        break;
      case MidiEvent::pitchBend:
        song.kind = SongEvent::controller;
        song.slot = 0;
        song.value = e.data2;
        result.events.push_back(song);
        dropped.push_back(false);
        break;
      case MidiEvent::tempo:
        break;
    }
  }
  pairing.endOfFile(lastTick);
  if (std::optional<std::string> warning = spreadCrowdedTicks(result.events, notes, dropped, tickLength))
    result.warnings.push_back(*warning);

  std::vector<SongEvent> kept;
  kept.reserve(result.events.size());
  for (size_t i = 0; i < result.events.size(); ++i)
    if (!dropped[i]) kept.push_back(result.events[i]);
  // Ends of held notes, bumps and moved notes sit behind later events of their channel.
  std::stable_sort(kept.begin(), kept.end(), [](const SongEvent& a, const SongEvent& b) { return a.tick < b.tick; });
  result.events = std::move(kept);
  if (!result.events.empty() && result.events.back().tick > maxSongTick) {
    error = "notes moved out of crowded ticks end on tick " + std::to_string(result.events.back().tick) +
            ", beyond the song stream's last tick " + std::to_string(maxSongTick);
    return false;
  }
  if (!checkRecordCount(result.events, error)) return false;
  lastTick = result.events.empty() ? 0 : result.events.back().tick;

  uint64_t tailFrames = static_cast<uint64_t>(std::llround(tailSeconds * sampleRate));
  uint64_t length = (result.events.empty() ? 0 : static_cast<uint64_t>(lastTick) * tickLength) + tailFrames;
  if (length > maxSongFrames || renderedFrames(static_cast<int64_t>(length), tickLength) > maxSongFrames) {
    error = place(lastEvent) + "the song would be " + std::to_string(length) + " frames long, more than the two-hour limit of " +
            std::to_string(maxSongFrames) + " frames";
    return false;
  }
  result.songLength = static_cast<int32_t>(length);
  out = std::move(result);
  return true;
}

bool importMidiFile(const std::string& path, uint32_t tickLength, double tailSeconds, ImportedNotes& out,
                    std::string& error, SustainPedal pedal) {
  std::vector<uint8_t> bytes;
  if (!readInputFile(path, bytes, error, maxMidiFileBytes + 1)) return false;
  if (!importMidi(bytes, tickLength, tailSeconds, out, error, pedal)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace dvz
