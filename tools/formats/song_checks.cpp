#include "tools/formats/song_checks.h"

#include "engine/patch_format.h"

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

namespace dvz {
namespace {

constexpr size_t maxProblems = 20;

std::string kindName(SongEvent::Kind kind) {
  return kind == SongEvent::noteOn ? "note-on" : kind == SongEvent::noteOff ? "note-off" : "controller";
}

}  // namespace

std::vector<std::string> checkSongAgainstPatch(const PatchGraph& graph, const DecodedSong& song) {
  std::vector<std::string> lines;
  for (const SongCheckProblem& p : findSongCheckProblems(graph, song))
    lines.push_back("song byte " + std::to_string(song.events[p.event].recordOffset) + ": " + p.what);
  return lines;
}

std::vector<SongCheckProblem> findSongCheckProblems(const PatchGraph& graph, const DecodedSong& song,
                                                    const std::function<std::string(uint32_t)>& managerName) {
  std::vector<SongCheckProblem> problems;
  auto add = [&](size_t event, const std::string& what) {
    if (problems.size() < maxProblems) problems.push_back({event, what});
  };
  const uint64_t tickLength = song.header.tickLength;

  // Per record: ticks must not go back. The engine would deliver such an
  // event late rather than misbehave, but a source never means that.
  std::map<uint32_t, uint32_t> lastTick;
  for (size_t i = 0; i < song.events.size(); ++i) {
    const DecodedEvent& d = song.events[i];
    const SongEvent& e = d.event;
    auto [it, first] = lastTick.try_emplace(d.record, e.tick);
    if (!first && e.tick < it->second)
      add(i, "channel " + std::to_string(e.channel) + " " + kindName(e.kind) + " record goes back from tick " +
                 std::to_string(it->second) + " to tick " + std::to_string(e.tick) + " at event " + std::to_string(d.index));
    it->second = std::max(it->second, e.tick);
  }

  // Dispatch as the sequencer does: the last manager of the channel whose
  // key range holds the note takes it. Each manager empties its queues on
  // its next control tick, so count per manager and control period.
  std::map<int, std::vector<const VoiceManagerUse*>> managersOf;
  for (const VoiceManagerUse& m : graph.managers) managersOf[m.channel].push_back(&m);
  std::map<std::tuple<uint32_t, uint64_t, int>, int> queued;
  for (size_t i = 0; i < song.events.size(); ++i) {
    const SongEvent& e = song.events[i].event;
    if (e.kind == SongEvent::controller) continue;
    const auto& candidates = managersOf[e.channel];
    for (auto m = candidates.rbegin(); m != candidates.rend(); ++m) {
      if (e.value < (*m)->lowestKey || e.value > (*m)->highestKey) continue;
      uint64_t period = (e.tick * tickLength + controlPeriod - 1) / controlPeriod;
      if (++queued[{(*m)->word, period, e.kind}] == noteQueueSize + 1)
        add(i, "tick " + std::to_string(e.tick) + ": " +
                   (managerName ? managerName((*m)->word) : "the voice manager at patch word " + std::to_string((*m)->word)) +
                   " (channel " + std::to_string(e.channel) + ") gets more than " + std::to_string(noteQueueSize) + " " +
                   kindName(e.kind) + "s in one control period");
      break;
    }
  }
  return problems;
}

}  // namespace dvz
