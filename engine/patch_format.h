// The layout of the patch stream and the song stream, and the engine's fixed
// rates and sizes. Everything that reads or writes the streams (engine,
// validation, toolchain, player) takes them from here, so the format is
// written down once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace dvz {

constexpr uint32_t sampleRate = 44100;
// Frames between two control ticks: nodes update their slow state and the
// voice managers empty their queues once per period.
constexpr uint32_t controlPeriod = 16;
// Note-ons (and, separately, note-offs) a voice manager holds between two
// control ticks; more are dropped.
constexpr uint32_t noteQueueSize = 32;
constexpr int channelCount = 16;
constexpr int keyCount = 128;  // notes 0-127

// The longest song anything here renders: two hours. Its float stereo WAV
// file (8 bytes a frame plus a 36-byte RIFF header remainder) stays inside
// the 32-bit RIFF sizes, and a damaged length cannot ask for tens of
// gigabytes. Counted in rendered frames, i.e. after rounding up to whole
// sequencer ticks.
constexpr uint64_t maxSongFrames = uint64_t{2} * 3600 * sampleRate;
static_assert(maxSongFrames * 8 + 36 < (uint64_t{1} << 32), "the WAV header's sizes would wrap");
// Frames the render thread writes for a song length: whole sequencer ticks,
// nothing for a length of 0 or less.
constexpr uint64_t renderedFrames(int64_t songLength, uint32_t tickLength) {
  if (songLength <= 0 || tickLength == 0) return 0;
  return (static_cast<uint64_t>(songLength) + tickLength - 1) / tickLength * tickLength;
}

// --- Patch stream: 16-bit words ---

// Constants, sample record fields and parameter pairs are 32-bit values
// split over two words, low word first.
constexpr uint32_t patchDword(const uint16_t* words, size_t at) {
  return static_cast<uint32_t>(words[at]) | static_cast<uint32_t>(words[at + 1]) << 16;
}
constexpr float patchFloat(const uint16_t* words, size_t at) { return std::bit_cast<float>(patchDword(words, at)); }

// A node record's header word: type in bits 0-6, input count in bits 8-14,
// bit 15 set for a global (shared) record, clear for a per-voice one.
constexpr uint32_t headerType(uint16_t header) { return header & 0x7F; }
constexpr uint32_t headerInputCount(uint16_t header) { return (header >> 8) & 0x7F; }
constexpr bool headerIsGlobal(uint16_t header) { return (header >> 15) != 0; }
constexpr uint16_t makeHeader(uint32_t type, uint32_t inputCount, bool global) {
  return static_cast<uint16_t>(type | inputCount << 8 | (global ? 0x8000u : 0u));
}

// The fixed head: the root record at word 0 (3 words), the output stage of
// channel ch at channelOutputWord(ch) (3 words each), then the sixteen
// channel nodes back to back from firstChannelNodeWord.
constexpr uint32_t rootWord = 0;
constexpr uint32_t channelOutputWord(uint32_t channel) { return 3 * channel + 3; }
constexpr uint32_t firstChannelNodeWord = channelOutputWord(channelCount);
static_assert(firstChannelNodeWord == 51);
// The channel node after the one at `word`: a channel node has inputs only.
constexpr uint32_t nextChannelNodeWord(const uint16_t* patch, uint32_t word) {
  return word + 1 + headerInputCount(patch[word]);
}
constexpr uint32_t channelNodeWord(const uint16_t* patch, uint32_t channel) {
  uint32_t word = firstChannelNodeWord;
  for (uint32_t c = 0; c < channel; ++c) word = nextChannelNodeWord(patch, word);
  return word;
}

// After the constants: the attached byte blocks, then the sample records up
// to this word.
constexpr uint16_t sampleBlockEnd = 0xDEAD;
constexpr int sampleSlotCount = 32;
// Waves the engine takes from a General MIDI DLS file (a DlsWave node's
// index is below this), and the most bytes of the file it reads.
constexpr int dlsWaveCount = 512;
constexpr size_t dlsReadLimit = 0x9FFFFF;
// The rates a sample record may have.
constexpr bool isSampleRecordRate(int64_t rate) { return rate == 11025 || rate == 22050 || rate == sampleRate; }

// --- Song stream: bytes ---

// Tempo (float), song length (int32 frames), tick length (frames), event
// byte count; then the delta-coded event bytes and the end marker.
constexpr size_t songHeaderBytes = 16;
constexpr uint32_t songEndMarker = 0xFFFFFFFFu;
constexpr int maxSongRecords = 65536;
// Controller slots: 128 per channel, slot 0 is the pitch bend.
constexpr int controllerSlotCount = channelCount * 128;

// A record's header: event count in bits 0-15, controller slot in 16-23,
// kind in 24-27, channel in 28-31. Its events follow as byte planes: three
// tick planes (low to high byte), a value plane and, for note-ons, a
// velocity plane.
enum SongRecordKind : uint32_t { noteOffRecord = 0, noteOnRecord = 1, controllerRecord = 3 };
constexpr uint32_t recordEventCount(uint32_t header) { return header & 0xFFFF; }
constexpr uint32_t recordSlot(uint32_t header) { return (header >> 16) & 0xFF; }
constexpr uint32_t recordKind(uint32_t header) { return (header >> 24) & 0xF; }
constexpr uint32_t recordChannel(uint32_t header) { return header >> 28; }
constexpr uint32_t makeRecordHeader(uint32_t eventCount, uint32_t slot, uint32_t kind, uint32_t channel) {
  return eventCount | slot << 16 | kind << 24 | channel << 28;
}
// The tick of event i of a record with `count` events, from its three tick planes.
constexpr uint32_t recordEventTick(const uint8_t* planes, uint32_t count, uint32_t i) {
  return planes[i] | planes[count + i] << 8 | planes[2 * count + i] << 16;
}
constexpr size_t recordPlaneBytes(uint32_t kind, uint32_t eventCount) {
  return size_t{eventCount} * (kind == noteOnRecord ? 5 : 4);
}

}  // namespace dvz
