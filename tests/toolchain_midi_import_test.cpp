#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/run_command.h"
#include "tests/scratch_dir.h"
#include "tools/formats/midi_import.h"
#include "tools/lang/song_language.h"

namespace dvz {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes chunk(const char* id, const Bytes& body) {
  Bytes out(id, id + 4);
  uint32_t n = static_cast<uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes midiFile(int format, uint16_t division, const std::vector<Bytes>& tracks) {
  Bytes header = {0, static_cast<uint8_t>(format), 0, static_cast<uint8_t>(tracks.size()),
                  static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
  Bytes out = chunk("MThd", header);
  for (const Bytes& track : tracks) {
    Bytes t = chunk("MTrk", track);
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

Bytes variableLength(uint32_t value) {
  Bytes out = {static_cast<uint8_t>(value & 0x7F)};
  while (value >>= 7) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
  return out;
}

// A note fileTick ticks in, reached by the longest deltas there are (on
// meta events that are skipped), at the slowest tempo.
Bytes trackWithNoteAt(uint64_t fileTick) {
  Bytes track = {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF};
  constexpr uint32_t longestDelta = 0x0FFFFFFF;
  for (; fileTick > longestDelta; fileTick -= longestDelta) track.insert(track.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x7F, 0x00});
  Bytes delta = variableLength(static_cast<uint32_t>(fileTick));
  track.insert(track.end(), delta.begin(), delta.end());
  track.insert(track.end(), {0x90, 0x3C, 0x40});
  return track;
}

std::string describe(const std::vector<SongEvent>& events) {
  std::ostringstream text;
  for (const SongEvent& e : events) {
    text << e.tick << ' ' << int(e.channel) << ' ';
    if (e.kind == SongEvent::noteOn) text << "on " << int(e.value) << ' ' << int(e.velocity);
    if (e.kind == SongEvent::noteOff) text << "off " << int(e.value);
    if (e.kind == SongEvent::controller) text << "cc " << int(e.slot) << ' ' << int(e.value);
    text << '\n';
  }
  return text.str();
}

// At 96 ticks per quarter: a quarter at 120 BPM is 22050 frames, 172.27 song ticks of 128.
const Bytes mixedTrack = {
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo 500000 us: 120 BPM
    0x00, 0x90, 0x3C, 0x64,                    // note-on C4 velocity 100
    0x60, 0x3C, 0x00,                          // running status, velocity 0: note-off at 0.5 s
    0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // tempo 1000000 us: 60 BPM from 0.5 s
    0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7,        // system exclusive, skipped
    0x60, 0xB0, 0x07, 0x50,                    // 1.5 s: volume 80
    0x00, 0x07, 0x51,                          // running status: volume 81
    0x00, 0xE0, 0x00, 0x70,                    // pitch bend, high bits 112
    0x00, 0xC0, 0x05,                          // program change, skipped
    0x00, 0xB0, 0x00, 0x05,                    // bank select, skipped (slot 0 is the bend)
    0x00, 0xFF, 0x01, 0x02, 'h', 'i',          // text meta event, skipped
    0x30, 0x91, 0x40, 0x7F,                    // 2.0 s: channel 1 note-on
    0x00, 0x81, 0x40, 0x00,                    // note-off on the same tick
    0x00, 0xFF, 0x2F, 0x00};

TEST(MidiImport, DecodesEventsTempoMapAndTiming) {
  ImportedNotes notes;
  std::string error;
  ASSERT_TRUE(importMidi(midiFile(0, 96, {mixedTrack}), 128, 2.0, notes, error)) << error;
  EXPECT_EQ(describe(notes.events),
            "0 0 on 60 100\n"
            "172 0 off 60\n"     // 22050 / 128 = 172.27
            "517 0 cc 7 80\n"    // 1.5 s = 66150 frames = 516.8 ticks
            "517 0 cc 7 81\n"
            "517 0 cc 0 112\n"
            "689 1 on 64 127\n"  // 2.0 s = 88200 frames = 689.06 ticks
            "690 1 off 64\n");   // would end before it starts: one tick later
  EXPECT_FLOAT_EQ(notes.tempo, 120.0f);
  EXPECT_EQ(notes.songLength, 690 * 128 + 88200);
}

TEST(MidiImport, FormatOneMergesTracksAndSmpteTiming) {
  Bytes tempoTrack = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,   // 60 BPM first
                      0x83, 0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 120 BPM from tick 480
                      0x00, 0xFF, 0x2F, 0x00};
  Bytes noteTrack = {0x00, 0x92, 0x30, 0x40, 0x87, 0x40, 0x82, 0x30, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  ImportedNotes notes;
  std::string error;
  // Tick 960 at 480 per quarter: 1 s at 60 BPM plus 0.5 s at 120 BPM = 66150 frames.
  ASSERT_TRUE(importMidi(midiFile(1, 480, {tempoTrack, noteTrack}), 16, 0.5, notes, error)) << error;
  EXPECT_EQ(describe(notes.events), "0 2 on 48 64\n4134 2 off 48\n");  // 66150 / 16 = 4134.4
  EXPECT_FLOAT_EQ(notes.tempo, 60.0f);
  EXPECT_EQ(notes.songLength, 4134 * 16 + 22050);

  // 25 frames per second of 40 ticks: 1000 ticks per second, tempo events have no effect.
  Bytes smpteTrack = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x87, 0x68, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  ASSERT_TRUE(importMidi(midiFile(0, 0xE728, {smpteTrack}), 128, 0, notes, error)) << error;
  EXPECT_EQ(describe(notes.events), "345 0 on 60 64\n");  // 44100 / 128 = 344.5, rounded up
}

TEST(MidiImport, NoTempoMeans120AndOverlappingNotesPairOldestFirst) {
  // Two note-ons of one key, then two note-offs; no tempo event at all.
  Bytes track = {0x00, 0x90, 0x3C, 0x50, 0x60, 0x90, 0x3C, 0x60, 0x60, 0x80, 0x3C, 0x00,
                 0x00, 0x3C, 0x00, 0x00, 0x80, 0x3D, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  ImportedNotes notes;
  std::string error;
  ASSERT_TRUE(importMidi(midiFile(0, 96, {track}), 128, 1.0, notes, error)) << error;
  // The second off at tick 345 ends the note begun at 172, not at 0: no bump.
  // The off of key 61 ends nothing and is left out.
  EXPECT_EQ(describe(notes.events), "0 0 on 60 80\n172 0 on 60 96\n345 0 off 60\n345 0 off 60\n");
  EXPECT_FLOAT_EQ(notes.tempo, 120.0f);
}

TEST(MidiImport, BadInputGivesOneLineNamingWhere) {
  Bytes farAway = {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40};
  Bytes endOfFile = midiFile(0, 96, {{0x00, 0x90, 0x3C, 0x40}});
  endOfFile.pop_back();
  // At 16.777215 s a quarter, one quarter a tick, this tick's frame count is
  // just past 2^64: wrapped, the note would sound 2.4 s in.
  const uint64_t wrappingTick = 24932237943583;
  // One tick a quarter, no time signature (4/4): bar 24932237943583 / 4 + 1, beat 4.
  const std::string wrappingError = "track 1, MIDI channel 1, 6233059485896:4:0 (418293516410649.875 s): this event is "
                                    "beyond the song stream's last tick 16777215 (48695 s at 128 frames a tick)";
  Bytes manyEvents = {0x00, 0xB0, 0x07, 0x50};
  for (size_t i = 1; i <= maxMidiEvents; ++i) manyEvents.insert(manyEvents.end(), {0x00, 0x07, 0x50});
  const std::string tooManyError = "byte " + std::to_string(14 + 8 + 4 + 3 * (maxMidiEvents - 1)) +
                                   ": more than 1000000 notes, controllers, pitch bends and tempo changes in the file";
  Bytes tooBig = midiFile(0, 96, {{0x00, 0xFF, 0x2F, 0x00}});
  tooBig.resize(maxMidiFileBytes + 1);
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t tickLength;
    const char* expected;
  };
  std::vector<Case> cases = {
      {"not midi", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 128, "byte 0: not a Standard MIDI File"},
      {"format 2", midiFile(2, 96, {{0x00, 0xFF, 0x2F, 0x00}}), 128, "byte 8: MIDI file format 2 is not supported"},
      {"missing track", midiFile(1, 96, {}), 128, ""},
      {"chunk past end", endOfFile, 128, "byte 18: chunk length 4 runs past the end of the file"},
      {"event cut off", midiFile(0, 96, {{0x00, 0x90, 0x3C}}), 128, "byte 22: track 1 ends in the middle of an event"},
      {"no running status", midiFile(0, 96, {{0x00, 0x3C, 0x40}}), 128, "byte 23: data byte without a status byte"},
      {"status cancelled by meta",
       midiFile(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x00}}), 128,
       "byte 31: data byte without a status byte"},
      {"system common", midiFile(0, 96, {{0x00, 0xF2, 0x00, 0x00}}), 128, "status byte 0xF2 does not belong"},
      {"long number", midiFile(0, 96, {{0x80, 0x80, 0x80, 0x80, 0x00}}), 128, "byte 22: variable-length number"},
      {"zero division", midiFile(0, 0, {{0x00, 0xFF, 0x2F, 0x00}}), 128, "byte 12: time division of 0"},
      {"tick length", midiFile(0, 96, {{0x00, 0xFF, 0x2F, 0x00}}), 100,
       "tick length 100: MIDI import needs a tick of a positive multiple of 16 frames"},
      {"beyond 24 bits", midiFile(0, 1, {farAway}), 128, "beyond the song stream's last tick 16777215"},
      {"time past 2^64 frames", midiFile(0, 1, {trackWithNoteAt(wrappingTick)}), 128, wrappingError.c_str()},
      {"too many events", midiFile(0, 96, {manyEvents}), 128, tooManyError.c_str()},
      {"too big", tooBig, 128, "the file is 16777217 bytes long, more than the 16777216 a MIDI file may have"},
  };
  // The header of an empty format 1 file announces 0 tracks: that is fine, a
  // file that announces more than it holds is not.
  Bytes announced = midiFile(1, 96, {});
  announced[11] = 2;
  cases[2] = {"missing track", announced, 128, "byte 14: the header announces 2 tracks but the file ends after 0"};
  for (const Case& c : cases) {
    ImportedNotes notes;
    std::string error;
    EXPECT_FALSE(importMidi(c.bytes, c.tickLength, 2.0, notes, error)) << c.name;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
  }
}

// The program names the MIDI file, where in it, and builds nothing.
TEST(MidiImport, ATimeBeyondTheSongIsRefusedByBuild) {
  test::ScratchDir dir("midi-far");
  const std::string source = dir.file("song.dvs"), midi = dir.file("far.mid"), output = dir.file("song.dvz");
  std::ofstream(source) << "title \"far\"\n";
  Bytes far = midiFile(0, 1, {trackWithNoteAt(24932237943583)});
  std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(far.data()), far.size());
  test::CommandResult r = test::runCommand(
      DVZ_BINARY_DIR "/tools/duvidize-song build " + source + " --midi " + midi + " -o " + output, dir.file("err"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("MIDI import: " + midi + ": track 1, MIDI channel 1, 6233059485896:4:0 (")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(std::filesystem::exists(output));
}

// The compiler lists every file it opens, in the order read, for the
// programs that must not overwrite them or that watch them.
TEST(MidiImport, TheCompilerListsTheFilesItReads) {
  test::ScratchDir dir("files-read");
  const std::string source = dir.file("song.dvs"), midi = dir.file("notes.mid"), kick = dir.file("kick.wav");
  std::filesystem::copy_file(DVZ_SOURCE_DIR "/examples/samples/kick.wav", kick);
  std::ofstream(source) << "title \"files\"\nsample 0 \"kick.wav\"\nsample 1 \"kick.wav\"\n";
  Bytes notes = midiFile(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00}});
  std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(notes.data()), notes.size());

  std::vector<std::string> filesRead, errors;
  CompileOptions options;
  options.midiPath = midi;
  options.filesRead = &filesRead;
  SongFile file;
  EXPECT_TRUE(compileSongFile(source, options, file, errors)) << (errors.empty() ? "" : errors.front());
  EXPECT_EQ(filesRead, (std::vector<std::string>{source, kick, kick, midi}));

  filesRead.clear();
  EXPECT_FALSE(compileSongFile(dir.file("missing.dvs"), options, file, errors));
  EXPECT_EQ(filesRead, std::vector<std::string>{dir.file("missing.dvs")});
}

// A file written by another program: csvmidi (Debian package midicsv) turns
// a text description into a Standard MIDI File with running status.
TEST(MidiImport, FileWrittenByCsvmidi) {
  test::ScratchDir dir("midi-import");
  std::string csv = (dir / "song.csv").string(), mid = (dir / "song.mid").string();
  std::ofstream(csv) << "0, 0, Header, 1, 2, 480\n"
                        "1, 0, Start_track\n"
                        "1, 0, Tempo, 500000\n"
                        "1, 960, Tempo, 250000\n"
                        "1, 1920, End_track\n"
                        "2, 0, Start_track\n"
                        "2, 0, Note_on_c, 0, 60, 90\n"
                        "2, 0, Note_on_c, 0, 64, 70\n"
                        "2, 480, Note_off_c, 0, 60, 0\n"
                        "2, 480, Note_on_c, 0, 64, 0\n"
                        "2, 480, Control_c, 3, 74, 100\n"
                        "2, 960, Pitch_bend_c, 3, 12000\n"
                        "2, 1440, Note_on_c, 9, 36, 127\n"
                        "2, 1440, Note_on_c, 9, 36, 0\n"
                        "2, 1920, End_track\n"
                        "0, 0, End_of_file\n";
  std::string command = "csvmidi -z '" + csv + "' '" + mid + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "needs csvmidi from the Debian package midicsv";

  ImportedNotes notes;
  std::string error;
  ASSERT_TRUE(importMidiFile(mid, 128, 2.0, notes, error)) << error;
  EXPECT_EQ(describe(notes.events),
            "0 0 on 60 90\n"
            "0 0 on 64 70\n"
            "172 0 off 60\n"      // tick 480: 0.5 s
            "172 0 off 64\n"
            "172 3 cc 74 100\n"
            "345 3 cc 0 93\n"     // tick 960: 1 s; 12000 >> 7 = 93
            "431 9 on 36 127\n"   // tick 1440: 1.25 s after the tempo doubled
            "432 9 off 36\n");
  EXPECT_FLOAT_EQ(notes.tempo, 120.0f);
  EXPECT_EQ(notes.songLength, 432 * 128 + 88200);

  EXPECT_FALSE(importMidiFile((dir / "absent.mid").string(), 128, 2.0, notes, error));
  EXPECT_NE(error.find("cannot open " + (dir / "absent.mid").string() + ": No such file or directory"), std::string::npos) << error;
}

// An error about the music names the place as a musician counts it: bars
// and beats in the file's time signatures (3/4, then 6/8 of 240-tick
// eighths at 480 ticks a quarter), the track and the MIDI channel from 1.
TEST(MidiImport, ASongTooLongNamesItsLastNoteInBarsAndBeats) {
  test::ScratchDir dir("midi-too-long");
  const std::string csv = dir.file("long.csv"), mid = dir.file("long.mid");
  // two bars of 3/4 (2880 ticks), 4800 bars of 6/8, two eighths and 7 ticks
  const uint64_t last = 2880 + 4800 * 1440 + 2 * 240 + 7;
  std::ofstream(csv) << "0, 0, Header, 1, 2, 480\n"
                        "1, 0, Start_track\n"
                        "1, 0, Tempo, 500000\n"
                        "1, 0, Time_signature, 3, 2, 24, 8\n"
                        "1, 2880, Time_signature, 6, 3, 36, 8\n"
                        "1, 2880, End_track\n"
                        "2, 0, Start_track\n"
                        "2, 0, Note_on_c, 9, 36, 100\n"
                        "2, 240, Note_off_c, 9, 36, 0\n"
                        "2, " << last << ", Note_on_c, 9, 38, 100\n"
                        "2, " << last << ", End_track\n"
                        "0, 0, End_of_file\n";
  ASSERT_EQ(std::system(("csvmidi '" + csv + "' '" + mid + "'").c_str()), 0) << "needs csvmidi from the Debian package midicsv";
  ImportedNotes notes;
  std::string error;
  EXPECT_FALSE(importMidiFile(mid, 128, 2.0, notes, error));
  // 6915367 ticks of a 120 BPM quarter of 480: 7203.507 s, past two hours
  EXPECT_EQ(error.rfind(mid + ": track 2, MIDI channel 10, 4803:3:7 (7203.507 s): the song would be ", 0), 0u) << error;
  EXPECT_NE(error.find("more than the two-hour limit of 317520000 frames"), std::string::npos) << error;
}

// csvmidi (Debian package midicsv) writes a one-track file at 96 ticks a
// quarter and 120 BPM from "TIME, Event, ..." lines, put in time order; TIME
// 96 is song tick 172, 192 is 345, 288 is 517, 384 is 689, 480 is 861 and 576
// is 1034 (ticks of 128 frames).
std::string csvTrackToMidi(const test::ScratchDir& dir, const std::string& name, const std::string& lines) {
  const std::string csv = dir.file(name + ".csv"), mid = dir.file(name + ".mid");
  std::ofstream out(csv);
  out << "0, 0, Header, 0, 1, 96\n1, 0, Start_track\n";
  std::istringstream in(lines);
  std::vector<std::pair<uint64_t, std::string>> timed;
  for (std::string line; std::getline(in, line);) timed.emplace_back(std::stoull(line), line);
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [time, line] : timed) out << "1, " << line << '\n';
  out << "1, " << (timed.empty() ? 0 : timed.back().first) << ", End_track\n0, 0, End_of_file\n";
  out.close();
  const std::string command = "csvmidi '" + csv + "' '" + mid + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << "needs csvmidi from the Debian package midicsv";
  return mid;
}

TEST(MidiImport, SustainPedalHoldsReleasedNotes) {
  test::ScratchDir dir("midi-sustain");
  struct Case {
    const char* name;
    const char* track;
    const char* sustained;  // the events imported by default
    const char* raw;        // with the pedal left alone
  };
  const Case cases[] = {
      {"held to the pedal's release; 63 is up, another channel's pedal holds nothing",
       "0, Note_on_c, 0, 60, 100\n0, Control_c, 0, 64, 64\n0, Control_c, 1, 64, 127\n96, Note_off_c, 0, 60, 0\n"
       "288, Control_c, 0, 64, 63\n384, Note_on_c, 0, 62, 90\n480, Note_off_c, 0, 62, 0\n576, Control_c, 1, 7, 1\n",
       "0 0 on 60 100\n0 0 cc 64 64\n0 1 cc 64 127\n517 0 cc 64 63\n517 0 off 60\n689 0 on 62 90\n861 0 off 62\n"
       "1034 1 cc 7 1\n",
       "0 0 on 60 100\n0 0 cc 64 64\n0 1 cc 64 127\n172 0 off 60\n517 0 cc 64 63\n689 0 on 62 90\n861 0 off 62\n"
       "1034 1 cc 7 1\n"},
      {"a re-struck key ends the held note first",
       "0, Control_c, 0, 64, 127\n0, Note_on_c, 0, 60, 100\n96, Note_off_c, 0, 60, 0\n192, Note_on_c, 0, 60, 80\n"
       "288, Note_off_c, 0, 60, 0\n384, Control_c, 0, 64, 0\n",
       "0 0 cc 64 127\n0 0 on 60 100\n345 0 off 60\n345 0 on 60 80\n689 0 cc 64 0\n689 0 off 60\n",
       "0 0 cc 64 127\n0 0 on 60 100\n172 0 off 60\n345 0 on 60 80\n517 0 off 60\n689 0 cc 64 0\n"},
      {"a key still pressed twice: the first release ends its note, the key sounds anyway",
       "0, Control_c, 0, 64, 127\n0, Note_on_c, 0, 60, 100\n96, Note_on_c, 0, 60, 80\n192, Note_off_c, 0, 60, 0\n"
       "288, Note_off_c, 0, 60, 0\n384, Control_c, 0, 64, 0\n",
       "0 0 cc 64 127\n0 0 on 60 100\n172 0 on 60 80\n345 0 off 60\n689 0 cc 64 0\n689 0 off 60\n",
       "0 0 cc 64 127\n0 0 on 60 100\n172 0 on 60 80\n345 0 off 60\n517 0 off 60\n689 0 cc 64 0\n"},
      {"struck again on its own tick: the new note replaces the held one",
       "0, Control_c, 0, 64, 127\n0, Note_on_c, 0, 60, 100\n0, Note_off_c, 0, 60, 0\n0, Note_on_c, 0, 60, 80\n"
       "96, Note_off_c, 0, 60, 0\n192, Control_c, 0, 64, 0\n",
       "0 0 cc 64 127\n0 0 on 60 80\n345 0 cc 64 0\n345 0 off 60\n",
       "0 0 cc 64 127\n0 0 on 60 100\n0 0 on 60 80\n1 0 off 60\n172 0 off 60\n345 0 cc 64 0\n"},
      {"still held at the end of the file: ends with the last event",
       "0, Control_c, 0, 64, 127\n0, Note_on_c, 0, 64, 100\n0, Note_on_c, 0, 60, 100\n96, Note_off_c, 0, 64, 0\n"
       "96, Note_off_c, 0, 60, 0\n480, Control_c, 0, 7, 100\n",
       "0 0 cc 64 127\n0 0 on 64 100\n0 0 on 60 100\n861 0 cc 7 100\n861 0 off 60\n861 0 off 64\n",
       "0 0 cc 64 127\n0 0 on 64 100\n0 0 on 60 100\n172 0 off 64\n172 0 off 60\n861 0 cc 7 100\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string mid = csvTrackToMidi(dir, "case" + std::to_string(index++), c.track);
    for (SustainPedal pedal : {SustainPedal::extendNotes, SustainPedal::keepRawEvents}) {
      ImportedNotes notes;
      std::string error;
      ASSERT_TRUE(importMidiFile(mid, 128, 2.0, notes, error, pedal)) << c.name << ": " << error;
      EXPECT_EQ(describe(notes.events), pedal == SustainPedal::extendNotes ? c.sustained : c.raw) << c.name;
      EXPECT_TRUE(notes.warnings.empty()) << c.name;
    }
  }
}

// count notes of channel 0 from firstKey up, struck together at file TIME
// and released length file ticks later.
std::string chordLines(int time, int firstKey, int count, int length) {
  std::string lines;
  for (int k = firstKey; k < firstKey + count; ++k) {
    lines += std::to_string(time) + ", Note_on_c, 0, " + std::to_string(k) + ", 100\n";
    lines += std::to_string(time + length) + ", Note_off_c, 0, " + std::to_string(k) + ", 0\n";
  }
  return lines;
}

// How many note-ons and note-offs land on each tick, and each note's length.
struct NotesPerTick {
  std::map<uint32_t, int> ons, offs;
  std::map<int, int64_t> lengths;  // by key; every key is played once
};

NotesPerTick countNotes(const std::vector<SongEvent>& events) {
  NotesPerTick counts;
  for (const SongEvent& e : events) {
    if (e.kind == SongEvent::noteOn) ++counts.ons[e.tick], counts.lengths[e.value] -= e.tick;
    if (e.kind == SongEvent::noteOff) ++counts.offs[e.tick], counts.lengths[e.value] += e.tick;
  }
  return counts;
}

// A manager takes at most 32 note-ons per control period: the rest of a big
// chord moves to the next ticks, in file order, each note keeping its length.
TEST(MidiImport, CrowdedTicksSpreadOverTheFollowingTicks) {
  test::ScratchDir dir("midi-chord");
  // Ticks of 256 frames (5.8 ms): file tick 1 is song tick 1, 2 is 2, 96 is 86 and 97 is 87.
  struct Case {
    const char* name;
    std::string track;
    std::map<uint32_t, int> ons, offs;
    bool equalLengths;
    const char* warning;  // empty: none
  };
  const Case cases[] = {
      {"32 notes fit", chordLines(0, 40, 32, 96), {{0, 32}}, {{86, 32}}, true, ""},
      {"a 40-note chord", chordLines(0, 40, 40, 96), {{0, 32}, {1, 8}}, {{86, 32}, {87, 8}}, true,
       "8 notes moved to later ticks, at most 5.8 ms: a channel had more than 32 note-ons or note-offs in one tick, "
       "more than a voice manager takes in one control period"},
      {"the extras come before the next tick's own notes", chordLines(0, 20, 40, 96) + chordLines(1, 70, 34, 96),
       {{0, 32}, {1, 32}, {2, 10}}, {{86, 32}, {87, 32}, {88, 10}}, true, "18 notes moved to later ticks, at most 5.8 ms"},
      {"a short chord's offs move with their ons", chordLines(0, 40, 40, 1), {{0, 32}, {1, 8}}, {{1, 32}, {2, 8}}, true,
       "8 notes moved to later ticks, at most 5.8 ms"},
      {"40 offs on one tick, the ons apart", chordLines(0, 40, 20, 2) + chordLines(1, 60, 20, 1), {{0, 20}, {1, 20}},
       {{2, 32}, {3, 8}}, false, "8 notes moved to later ticks, at most 5.8 ms"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string mid = csvTrackToMidi(dir, "chord" + std::to_string(index++), c.track);
    ImportedNotes notes;
    std::string error;
    ASSERT_TRUE(importMidiFile(mid, 256, 2.0, notes, error)) << c.name << ": " << error;
    NotesPerTick counts = countNotes(notes.events);
    EXPECT_EQ(counts.ons, c.ons) << c.name;
    EXPECT_EQ(counts.offs, c.offs) << c.name;
    const int64_t length = counts.lengths.begin()->second;
    for (auto [key, keyLength] : counts.lengths) {
      if (c.equalLengths) {
        EXPECT_EQ(keyLength, length) << c.name << ", key " << key;
      }
    }
    if (*c.warning) {
      ASSERT_EQ(notes.warnings.size(), 1u) << c.name;
      EXPECT_EQ(notes.warnings[0].rfind(c.warning, 0), 0u) << c.name << ": " << notes.warnings[0];
    } else {
      EXPECT_TRUE(notes.warnings.empty()) << c.name;
    }
  }
  // File order decides who moves: the chord's last 8 keys.
  ImportedNotes notes;
  std::string error;
  ASSERT_TRUE(importMidiFile(dir.file("chord1.mid"), 256, 2.0, notes, error)) << error;
  for (const SongEvent& e : notes.events) {
    if (e.kind == SongEvent::noteOn) {
      EXPECT_EQ(e.tick, e.value >= 72 ? 1u : 0u) << int(e.value);
    }
  }
}

// The build command: warnings name the MIDI file, --no-sustain and
// `midi "FILE" no-sustain` keep the raw events, a tick MIDI cannot use is
// refused at its line.
TEST(MidiImport, BuildWarnsAndTakesThePedalOption) {
  test::ScratchDir dir("midi-build");
  const std::string mid = csvTrackToMidi(
      dir, "pedal",
      chordLines(0, 40, 40, 96) + "0, Control_c, 0, 64, 127\n192, Control_c, 0, 64, 0\n"
                 "0, Note_on_c, 9, 36, 100\n0, Note_on_c, 9, 38, 100\n96, Note_off_c, 9, 36, 0\n96, Note_off_c, 9, 38, 0\n");
  const std::string instrument =
      "voice pluck {\n"
      "  env = Envelope(attack: 0.02, decay: 0.3, sustain: 0.3, release: 0.2)\n"
      "  osc = Oscillator(shape: 0.5, gain: 0.25) saw track\n"
      "  out = VoiceOut(osc, env, FlagProbe(env))\n"
      "}\n"
      "plucks = VoiceManager(pluck) voices 64\n"
      "channel 0: plucks\n";
  std::ofstream(dir.file("song.dvs")) << "title \"pedal\"\n" << instrument;
  std::ofstream(dir.file("raw.dvs")) << "title \"pedal\"\nmidi \"pedal.mid\" no-sustain\n" << instrument;
  std::ofstream(dir.file("tick.dvs")) << "title \"pedal\"\ntick 100\nmidi \"pedal.mid\"\n" << instrument;
  const std::string tool = DVZ_BINARY_DIR "/tools/duvidize-song ";

  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::string err;          // the whole of stderr
    const char* offOfKey41;   // the line of `events` that ends key 41: when the pedal comes up, or raw
  };
  const std::string moved = mid + ": warning: 8 notes moved to later ticks, at most 2.9 ms: a channel had more than 32 "
                                  "note-ons or note-offs in one tick, more than a voice manager takes in one control period\n";
  const std::string silent =
      mid + ": warning: MIDI channel 10 has 2 notes but no voice manager plays song channel 9: they are silent\n";
  const Case cases[] = {
      {"pedal held", "build " + dir.file("song.dvs") + " --midi " + mid + " -o " + dir.file("song.dvz"), 0, moved + silent,
       "345 0 off 41"},
      {"--no-sustain", "build " + dir.file("song.dvs") + " --midi " + mid + " --no-sustain -o " + dir.file("song.dvz"),
       0, moved + silent, "172 0 off 41"},
      {"no-sustain in the source", "build " + dir.file("raw.dvs") + " -o " + dir.file("song.dvz"), 0, moved + silent,
       "172 0 off 41"},
      {"tick 100", "build " + dir.file("tick.dvs") + " -o " + dir.file("tick.dvz"), 1,
       dir.file("tick.dvs") + ":2:1: tick 100: MIDI import needs a tick of a positive multiple of 16 frames (16, 32, "
                              "... 128 ...), so that every note lands on the start of a control period\n",
       ""},
  };
  for (const Case& c : cases) {
    test::CommandResult r = test::runCommand(tool + c.arguments, dir.file("err"));
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    if (c.status != 0) {
      EXPECT_FALSE(std::filesystem::exists(dir.file("tick.dvz"))) << c.name;
      continue;
    }
    test::CommandResult events = test::runCommand(tool + "events " + dir.file("song.dvz"), dir.file("err"));
    ASSERT_EQ(events.status, 0) << c.name << ": " << events.err;
    EXPECT_NE(("\n" + events.out).find(std::string("\n") + c.offOfKey41 + "\n"), std::string::npos)
        << c.name << ":\n" << events.out;
  }
}

}  // namespace
}  // namespace dvz
