/*
 * Renders a song file as a text report. It reads the song header and the event counts from a
 * DecodedSong, and the node, constant, voice manager, sample and attached text listings from a
 * PatchGraph. Helpers format numbers, durations and quoted byte strings. Titles, authors and
 * quoted bytes pass through printableText before they are printed.
 */
#include "tools/formats/song_info.h"

#include <cinttypes>
#include <cstdio>
#include <map>

#include "base/printable_text.h"
#include "engine/patch_format.h"
#include "platform/gsm_codec.h"

namespace dvz {
namespace {


// snprintf truncates anything longer than 255 characters, so each call must build one short line.
std::string format(const char* pattern, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

// Only a count of exactly 1 stays singular, so "0 records" and "2 records" take the s.
std::string plural(size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

// Negative lengths show as zero. Frames are rounded to the nearest hundredth of a second and
// printed as minutes:seconds.hundredths, and minutes are never wrapped into hours. For example,
// 12345 hundredths gives "2:03.45".
std::string formatDuration(int64_t frames) {
  if (frames < 0) frames = 0;
  int64_t rate = sampleRate;
  int64_t hundredths = (frames * 100 + rate / 2) / rate;
  return format("%" PRId64 ":%02" PRId64 ".%02" PRId64, hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
}

// Trailing zero bytes are dropped before quoting. Quotes and backslashes get a backslash before
// printableText runs, so the bytes {'a','"',0,0} give "a\"".
std::string quoteBytes(const std::vector<uint8_t>& bytes) {
  size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  std::string text;
  for (size_t i = 0; i < end; ++i) {
    if (bytes[i] == '"' || bytes[i] == '\\') text += '\\';
    text += static_cast<char>(bytes[i]);
  }
  return "\"" + printableText(text) + "\"";
}

std::string describeSong(const SongFile& file, const PatchGraph& graph, const DecodedSong& song) {
  const SongHeader& h = song.header;
  std::string out;
  out += "title          " + printableText(file.title) + "\n";
  out += "author         " + printableText(file.author) + "\n";
  out += format("tempo          %g BPM\n", h.tempo);
  out += format("length         %d frames (%s)\n", h.songLength, formatDuration(h.songLength).c_str());
  out += format("tick length    %u frames (%.2f ms)\n", h.tickLength, h.tickLength * 1000.0 / sampleRate);

  size_t counts[3] = {0, 0, 0};
  // The event kind is used directly as the index into the three counters.
  for (const DecodedEvent& d : song.events) ++counts[d.event.kind];
  out += "events         " + plural(counts[SongEvent::noteOn], "note-on") + ", " +
         plural(counts[SongEvent::noteOff], "note-off") + ", " + plural(counts[SongEvent::controller], "controller value") +
         " in " + plural(song.recordCount, "record") + "\n";

  // std::map keeps the listing ordered by type number. The first count is for global records and
  // the second is for per-voice records.
  std::map<uint32_t, std::pair<int, int>> byType;  // global, per voice
  int globalCount = 0;
  for (const auto& [word, node] : graph.nodes) {
    (node.global ? byType[node.type].first : byType[node.type].second)++;
    globalCount += node.global;
  }
  size_t stereo = 0;
  for (const auto& [word, c] : graph.constants) stereo += c.stereo;
  // The per-voice total is all records minus the global ones.
  out += format("nodes          %zu records (%d global, %zu per voice), %zu constants (%zu stereo)\n",
                graph.nodes.size(), globalCount, graph.nodes.size() - globalCount, graph.constants.size(), stereo);
  for (const auto& [type, count] : byType) {
    std::string split;
    // A type used in both places shows the split. Otherwise it shows only where it is used.
    if (count.first && count.second) split = format(" (%d global, %d per voice)", count.first, count.second);
    else split = count.first ? " global" : " per voice";
    out += format("  %-20s %4d%s\n", nodeTypeLabel(type).c_str(), count.first + count.second, split.c_str());
  }

  out += format("voice managers %zu\n", graph.managers.size());
  for (const VoiceManagerUse& m : graph.managers)
    out += format("  channel %-2d  keys %3u-%-3u  %2u voices  manager at word %u, voice root at word %u\n", m.channel,
                  m.lowestKey, m.highestKey, m.maxVoices, m.word, m.voiceRoot);

  out += format("samples        %zu\n", graph.samples.size());
  for (const SampleRecord& s : graph.samples) {
    // Only whole GSM blocks count. The duration is blocks times samples per block divided by the
    // rate, and it is 0 when the rate is not positive, so there is no division by zero.
    int blocks = s.size / static_cast<int>(gsmBlockBytes);
    double seconds = s.rate > 0 ? static_cast<double>(blocks) * static_cast<double>(gsmBlockSamples) / s.rate : 0;
    out += format("  slot %-2u  %5d Hz  %6d bytes  %4d blocks  %.3f s\n", s.slot, s.rate, s.size, blocks, seconds);
  }

  out += format("texts          %zu\n", graph.attachments.size());
  for (const AttachedBlock& a : graph.attachments) {
    auto node = graph.nodes.find(a.node);
    // An attachment whose word has no node record in the graph is labelled "?".
    std::string name = node != graph.nodes.end() ? nodeTypeLabel(node->second.type) : "?";
    out += format("  word %-5u %-13s ", a.node, name.c_str()) + quoteBytes(a.bytes) + "\n";
  }
  return out;
}

}  // namespace dvz
