/*
 * Checks a song whose patch and song stream are valid for mistakes the engine plays without
 * complaint, and collects each one as a SongWarning. findSongWarnings runs five independent passes
 * in a fixed order, and each appends to the same vector. Warnings therefore come grouped by kind:
 * channels without a manager, managers shared between channels, unreachable nodes, oscillators
 * with no pitch, then notes still held at the end. Node warnings carry the record's word, and
 * event warnings carry an index into song.events for the caller to point at.
 */
#include "tools/formats/song_warnings.h"

#include <map>
#include <set>

#include "engine/patch_format.h"
#include "nodes/oscillator.h"
#include "tools/catalogue/node_catalogue.h"

namespace dvz {
namespace {

// Joins numbers as prose: {1, 2, 3} gives "1, 2 and 3", {4} gives "4", and an empty list gives an
// empty string.
std::string channelList(const std::vector<int>& channels) {
  std::string text;
  for (size_t k = 0; k < channels.size(); ++k)
    text += (k == 0 ? "" : k + 1 == channels.size() ? " and " : ", ") + std::to_string(channels[k]);
  return text;
}

void unplayedChannels(const PatchGraph& graph, const DecodedSong& song, std::vector<SongWarning>& out) {
  std::set<int> played;
  for (const VoiceManagerUse& m : graph.managers) played.insert(m.channel);
  // std::map keeps channels in ascending order, and try_emplace keeps only the earliest note-on of
  // each channel, which is the event each warning points at.
  std::map<int, size_t> firstNote;  // channel -> event
  for (size_t i = 0; i < song.events.size(); ++i)
    if (song.events[i].event.kind == SongEvent::noteOn) firstNote.try_emplace(song.events[i].event.channel, i);
  bool anyHeard = false;
  // Worked out before any warning is written, because the extra hint on each message depends on
  // whether no channel with notes has a manager at all.
  for (auto [channel, event] : firstNote) anyHeard |= played.count(channel) != 0;
  for (auto [channel, event] : firstNote) {
    if (played.count(channel)) continue;
    std::string message = "channel " + std::to_string(channel) + " has notes but no voice manager plays it; they are silent";
    if (!anyHeard) message += " (no channel with notes has a manager: the whole song may be silent)";
    out.push_back({SongWarning::Subject::event, 0, event, message, true});
  }
}

void sharedManagers(const PatchGraph& graph, std::vector<SongWarning>& out) {
  // Maps each manager word to the channels listing it, in the order graph.managers holds them, so
  // one word on two channels gives one warning naming both.
  std::map<uint32_t, std::vector<int>> channelsOf;
  for (const VoiceManagerUse& m : graph.managers) channelsOf[m.word].push_back(m.channel);
  for (const auto& [word, channels] : channelsOf) {
    if (channels.size() < 2) continue;
    out.push_back({SongWarning::Subject::node, word, 0,
                   "this voice manager is listed on channels " + channelList(channels) +
                       ": its whole output is summed once per channel, " + std::to_string(channels.size()) +
                       " times as loud, and each of those channels' notes is heard through all of them; "
                       "give each channel its own manager"});
  }
}

void unreachableNodes(const PatchGraph& graph, const std::vector<uint32_t>& records, std::vector<SongWarning>& out) {
  // What the root reads, through every input (a voice manager's first input
  // is the root of its voices).
  std::set<uint32_t> reached;
  // Depth-first walk from rootWord over every input. A word absent from graph.nodes is neither
  // followed nor marked reached, and the insert test keeps a cycle from looping.
  std::vector<uint32_t> pending = {rootWord};
  while (!pending.empty()) {
    uint32_t word = pending.back();
    pending.pop_back();
    auto node = graph.nodes.find(word);
    if (node == graph.nodes.end() || !reached.insert(word).second) continue;
    pending.insert(pending.end(), node->second.inputs.begin(), node->second.inputs.end());
  }
  // Only the caller's records are checked, so an empty list yields no warnings of this kind.
  for (uint32_t word : records)
    if (!reached.count(word))
      out.push_back({SongWarning::Subject::node, word, 0, "this node is not reachable from the song's output; it is never heard"});
}

bool isZeroConstant(const PatchGraph& graph, uint32_t word) {
  auto c = graph.constants.find(word);
  return c != graph.constants.end() && c->second.left == 0 && c->second.right == 0;
}

void stillOscillators(const SongFile& file, const PatchGraph& graph, std::vector<SongWarning>& out) {
  for (const auto& [word, node] : graph.nodes) {
    if (node.type != type::Oscillator || node.inputs.size() <= oscillator::frequency) continue;
    // An oscillator with the track flag set in its first parameter word is not warned about,
    // whatever its frequency input holds.
    if (fieldOf(file.patch[node.paramStart], oscillator::track)) continue;
    if (!isZeroConstant(graph, node.inputs[oscillator::frequency])) continue;
    out.push_back({SongWarning::Subject::node, word, 0,
                   "this oscillator neither tracks the note nor has a frequency input: its phase never moves, so it "
                   "gives a constant level instead of a tone; add 'track' or a frequency"});
  }
}

void heldNotes(const DecodedSong& song, std::vector<SongWarning>& out) {
  const uint64_t tickLength = song.header.tickLength;
  const int64_t songLength = song.header.songLength;
  // Each list holds the unreleased note-ons of one channel and note, oldest first.
  std::map<std::pair<int, int>, std::vector<size_t>> sounding;  // (channel, note) -> note-on events
  for (size_t i = 0; i < song.events.size(); ++i) {
    const SongEvent& e = song.events[i].event;
    // Events on a frame at or past the song's length are not counted. With tickLength 100 and
    // songLength 1000, an event at tick 10 lands on frame 1000 and ends the scan, along with every
    // later event.
    if (static_cast<int64_t>(e.tick * tickLength) >= songLength) break;  // delivery order is tick order
    auto& ons = sounding[{e.channel, e.value}];
    // Matching is first in, first out: two note-ons followed by one note-off leave the second
    // note-on sounding, and a note-off with nothing pending is ignored.
    if (e.kind == SongEvent::noteOn) ons.push_back(i);
    else if (e.kind == SongEvent::noteOff && !ons.empty()) ons.erase(ons.begin());  // the oldest is released first
  }
  for (const auto& [key, ons] : sounding)
    for (size_t i : ons)
      out.push_back({SongWarning::Subject::event, 0, i,
                     "note " + noteName(key.second) + " on channel " + std::to_string(key.first) +
                         " is still sounding at the end of the song: no note-off before frame " +
                         std::to_string(songLength)});
}

}  // namespace

std::vector<SongWarning> findSongWarnings(const SongFile& file, const PatchGraph& graph, const DecodedSong& song,
                                          const std::vector<uint32_t>& records) {
  std::vector<SongWarning> warnings;
  unplayedChannels(graph, song, warnings);
  sharedManagers(graph, warnings);
  unreachableNodes(graph, records, warnings);
  stillOscillators(file, graph, warnings);
  heldNotes(song, warnings);
  return warnings;
}

}  // namespace dvz
