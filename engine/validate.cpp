// Patch and song checks. The engine itself trusts its input completely, so
// everything it would read out of bounds or dereference while empty is
// checked here first: record framing, input references, the fixed head,
// the attached blocks, the sample block framing and the song's records.
#include "engine/validate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/gsm_codec.h"

namespace dvz {
namespace {

// Checks a patch's word stream and a song's byte stream before the engine reads them, keeping at
// most the first 20 problems with the word or byte where each was found. PatchChecker::run first
// checks that the three indices divide the stream. checkHead and checkTail then seed a stack of
// reachable records, and checkRecord is run on each record popped, pushing the records it refers
// to. The cycle, depth and memory checks run only on a patch with no problems so far, because they
// index the stream without bounds checks. checkSongBytes undoes the running-sum coding of the
// event bytes and then walks the records.
constexpr size_t maxProblems = 20;
// Marks an input that is a constant rather than a record, and a record not yet numbered or walked
// in the per-record tables.
constexpr uint32_t unset = UINT32_MAX;

// For example, 3.5 * 2^20 bytes gives "3.5 MiB".
std::string mebibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

// Keeps the first maxProblems problems; any later one only sets truncated.
class Problems {
 public:
  void add(size_t where, const std::string& what) {
    if (report_.problems.size() < maxProblems)
      report_.problems.push_back({where, what});
    else
      report_.truncated = true;
  }
  ValidationReport take() { return std::move(report_); }
  bool any() const { return !report_.problems.empty(); }

 private:
  ValidationReport report_;
};

// Each problem becomes a line such as "patch word 12: ...", followed by one note line when
// problems were dropped.
std::vector<std::string> linesOf(const ValidationReport& report, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const ValidationProblem& p : report.problems) lines.push_back(prefix + " " + std::to_string(p.at) + ": " + p.what);
  if (report.truncated) lines.push_back("(further problems not listed)");
  return lines;
}

// visited has one flag per word of the node region and marks the records reached from the head and
// the tail. pending is the stack of records still to be checked, and voiceGraphSize reuses it
// later.
struct PatchChecker {
  std::span<const uint16_t> words;
  PatchIndices idx;
  Problems problems;
  std::vector<uint8_t> visited;
  std::vector<uint32_t> pending;

  uint16_t header(uint32_t i) const { return words[i]; }
  static uint32_t typeOf(uint16_t h) { return headerType(h); }
  static uint32_t inputsOf(uint16_t h) { return headerInputCount(h); }
  static bool globalOf(uint16_t h) { return headerIsGlobal(h); }

  // Mono constants take 2 words and stereo constants take 4. With monoStart 100 and stereoStart
  // 110, word 104 starts a constant and 105 does not; word 114 starts one and 112 does not.
  bool isConstantStart(uint32_t w) const {
    if (w < idx.monoStart || w >= idx.constEnd) return false;
    if (w < idx.stereoStart) return (w - idx.monoStart) % 2 == 0;
    return (w - idx.stereoStart) % 4 == 0;
  }

  // The value of the constant starting at word w (a mono one in both
  // halves), or a node input when w is not the start of a constant.
  ConstantInput constantValue(uint32_t w) const {
    // The w + 3 test keeps a read of four words inside the stream.
    if (!isConstantStart(w) || w + 3 >= words.size()) return {false, 0, 0};
    double left = patchFloat(words.data(), w);
    return {true, left, w < idx.stereoStart ? left : patchFloat(words.data(), w + 2)};
  }

  // The record's inputs as the parameter checks see them.
  ConstantInputs constantsOf(uint32_t at, ConstantInput (&constants)[maxInputs]) const {
    // The count is clamped so that a record claiming too many inputs cannot overrun the fixed
    // array.
    uint32_t n = std::min<uint32_t>(inputsOf(header(at)), maxInputs);
    for (uint32_t k = 0; k < n; ++k) constants[k] = constantValue(words[at + 1 + k]);
    return {constants, n};
  }

  // Constants and records already seen are ignored, so each record is checked once even when the
  // graph has cycles.
  void visit(uint32_t record) {
    if (record >= idx.monoStart || visited[record]) return;
    visited[record] = 1;
    pending.push_back(record);
  }

  // The checks run in the order that makes later reads valid: a known type, then at most maxInputs
  // inputs, then parameter words inside the node region. Only after these does checkParams read
  // the parameters.
  void checkRecord(uint32_t at) {
    uint16_t h = header(at);
    uint32_t type = typeOf(h);
    uint32_t n = inputsOf(h);
    if (type >= nodeTypeCount || !NodeTypeTable[type].name) {
      problems.add(at, "node type " + std::to_string(type) + " has no entry in the node type table");
      return;
    }
    const NodeTypeInfo& info = NodeTypeTable[type];
    std::string name = std::string(info.name) + " (type " + std::to_string(type) + ")";
    if (n > maxInputs) {
      problems.add(at, name + " has " + std::to_string(n) + " inputs, at most 16 are allowed");
      return;
    }
    if (n < info.minInputs)
      problems.add(at, name + " needs " + std::to_string(info.minInputs) + " inputs, has " + std::to_string(n));
    // Computed in size_t, so a large input count cannot wrap the sum.
    size_t paramStart = size_t{at} + 1 + n;
    if (paramStart + info.paramWords > idx.monoStart) {
      problems.add(at, name + " record runs past the node region (constants start at word " +
                           std::to_string(idx.monoStart) + ")");
      return;
    }
    if (info.checkParams) {
      ConstantInput constants[maxInputs] = {};
      std::string what = info.checkParams(words.data() + paramStart, idx.monoStart - paramStart, constantsOf(at, constants));
      if (!what.empty()) problems.add(at, what);
    }
    // The sequencer hands notes only to the voice managers of the channel
    // nodes, so one inside a voice graph would play nothing and still take
    // its work buffer in every voice.
    if (type == type::VoiceManager && !globalOf(h))
      problems.add(at, "a VoiceManager inside a voice graph never receives notes; it must be global");
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t w = words[at + 1 + k];
      std::string input = name + " input " + std::to_string(k);
      if (w >= idx.constEnd) {
        problems.add(at, input + " refers to word " + std::to_string(w) + ", beyond the constants (end " +
                             std::to_string(idx.constEnd) + ")");
      } else if (w >= idx.monoStart) {
        if (!isConstantStart(w))
          problems.add(at, input + " refers to word " + std::to_string(w) + ", not the first word of a constant");
      } else {
        // A VoiceManager's input 0 is the root of its voice graph, so it may be per-voice even
        // when the manager is global.
        bool voiceTemplate = type == type::VoiceManager && k == 0;  // never ticked in the shared instance
        if (globalOf(h) && !globalOf(header(w)) && !voiceTemplate)
          problems.add(at, "global " + input + " refers to the per-voice record at word " + std::to_string(w));
        // Visiting every record input is what carries the walk through the whole reachable graph.
        visit(w);
      }
    }
  }

  // Checks the fixed layout: the root at rootWord, one ChannelOutput per channel at
  // channelOutputWord, and the channel nodes chained from firstChannelNodeWord. The first test
  // makes sure those fixed words exist before any header is read.
  void checkHead() {
    if (idx.monoStart < firstChannelNodeWord + channelCount) {
      problems.add(0, "the node region is too short for the fixed head (" + std::to_string(firstChannelNodeWord) +
                          " words plus " + std::to_string(channelCount) + " channel nodes)");
      return;
    }
    if (!globalOf(header(0))) problems.add(0, "the root node must be global");
    // The modulo keeps the table index in range whatever the type field holds.
    if (inputsOf(header(0)) > 2 || NodeTypeTable[typeOf(header(0)) % nodeTypeCount].paramWords > 0)
      problems.add(0, "the root record must fit in 3 words (at most 2 inputs, no parameter words)");
    visit(rootWord);
    for (uint32_t ch = 0; ch < channelCount; ++ch) {
      uint32_t at = channelOutputWord(ch);
      uint16_t h = header(at);
      if (typeOf(h) != type::ChannelOutput || inputsOf(h) != 2 || !globalOf(h))
        problems.add(at, "channel " + std::to_string(ch) + " output must be a global ChannelOutput with 2 inputs");
      else
        visit(at);
    }
    uint32_t at = firstChannelNodeWord;
    for (uint32_t ch = 0; ch < channelCount; ++ch) {
      // Channel nodes have variable length, so each link of the chain is bounds-checked before its
      // header is read.
      if (at >= idx.monoStart) {
        problems.add(at, "channel node " + std::to_string(ch) + " lies beyond the node region");
        return;
      }
      uint16_t h = header(at);
      uint32_t n = inputsOf(h);
      if (!globalOf(h)) problems.add(at, "channel node " + std::to_string(ch) + " must be global");
      if (at + 1 + n > idx.monoStart) {
        problems.add(at, "channel node " + std::to_string(ch) + " runs past the node region");
        return;
      }
      for (uint32_t k = 0; k < n && k < maxInputs; ++k) {
        uint32_t w = words[at + 1 + k];
        // The test against monoStart comes first, so header(w) is read only for a word inside the
        // node region.
        if (w >= idx.monoStart || typeOf(header(w)) != type::VoiceManager || !globalOf(header(w)))
          problems.add(at, "channel node " + std::to_string(ch) + " input " + std::to_string(k) +
                               " must refer to a global VoiceManager record");
      }
      visit(at);
      at = nextChannelNodeWord(words.data(), at);
    }
  }

  // The attached byte block list, then the sample block up to its end word.
  void checkTail() {
    // run has already checked that constEnd is below the stream size, so the count word exists.
    size_t cursor = idx.constEnd;
    uint32_t count = words[cursor++];
    for (uint32_t entry = 0; entry < count; ++entry) {
      if (cursor + 2 > words.size()) {
        problems.add(cursor, "attached block " + std::to_string(entry) + " runs past the end of the stream");
        return;
      }
      uint32_t owner = words[cursor];
      uint32_t length = words[cursor + 1];
      if (owner >= idx.monoStart || !globalOf(header(owner)))
        problems.add(cursor, "attached block " + std::to_string(entry) + " names word " + std::to_string(owner) +
                                 ", not a global node record");
      else
        visit(owner);
      // Byte data is padded to whole words: an entry of 5 bytes takes 2 + 3 words.
      cursor += 2 + (length + 1) / 2;
      if (cursor > words.size()) {
        // The problem is reported at the start of the entry, not at the overrun cursor.
        problems.add(cursor - 2 - (length + 1) / 2,
                     "attached block " + std::to_string(entry) + " of " + std::to_string(length) +
                         " bytes runs past the end of the stream");
        return;
      }
    }
    for (;;) {
      if (cursor >= words.size()) {
        problems.add(cursor, "the sample block has no end word 0xDEAD");
        return;
      }
      uint16_t slot = words[cursor];
      if (slot == sampleBlockEnd) return;
      if (cursor + 7 > words.size()) {
        problems.add(cursor, "sample record runs past the end of the stream");
        return;
      }
      // A sample record is a slot word, a rate dword at words 1-2 and a size dword at words 5-6,
      // then the data padded to words. A size of 33 bytes makes the record 7 + 17 words long.
      int32_t rate = static_cast<int32_t>(patchDword(words.data(), cursor + 1));
      int32_t size = static_cast<int32_t>(patchDword(words.data(), cursor + 5));
      if (slot >= sampleSlotCount)
        problems.add(cursor, "sample slot " + std::to_string(slot) + " is not 0-" + std::to_string(sampleSlotCount - 1));
      if (!isSampleRecordRate(rate))
        problems.add(cursor, "sample rate " + std::to_string(rate) + " is not 11025, 22050 or 44100");
      // A negative size would make the cursor step meaningless, so the walk stops here.
      if (size < 0) {
        problems.add(cursor, "sample size " + std::to_string(size) + " is negative");
        return;
      }
      size_t next = cursor + 7 + (static_cast<size_t>(size) + 1) / 2;
      if (next > words.size()) {
        problems.add(cursor, "sample data of " + std::to_string(size) + " bytes runs past the end of the stream");
        return;
      }
      cursor = next;
    }
  }

  // An input that is a node record, or unset for a constant.
  uint32_t recordInput(uint32_t at, uint32_t k) const {
    uint32_t w = words[at + 1 + k];
    return w < idx.monoStart ? w : unset;
  }

  // Called only once the checks have passed, so the type indexes a valid table entry.
  std::string describe(uint32_t at) const {
    return std::string(NodeTypeTable[typeOf(header(at))].name) + " (word " + std::to_string(at) + ")";
  }

  // A tick without the stamp test evaluates its input again on every
  // request, so a cycle made only of such inputs recurses until the stack
  // runs out. Cycles through any stamped node are feedback and stay.
  void checkUnstampedCycles() {
    // Iterative depth-first search. For each record, only the inputs whose bit is set in its
    // type's unstampedInputs mask and that refer to records are followed. Reaching a record still
    // on the path (state 1) closes a cycle; only the first cycle found is reported.
    std::vector<uint8_t> state(idx.monoStart, 0);  // 0 unseen, 1 on the current path, 2 done
    std::vector<std::pair<uint32_t, uint32_t>> path;  // record, next input to follow
    for (uint32_t start = 0; start < idx.monoStart; ++start) {
      if (!visited[start] || state[start] != 0) continue;
      state[start] = 1;
      path.assign(1, {start, 0});
      while (!path.empty()) {
        const uint32_t at = path.back().first;
        const uint16_t followed = NodeTypeTable[typeOf(header(at))].unstampedInputs;
        const uint32_t n = inputsOf(header(at));
        uint32_t k = path.back().second;
        while (k < n && !((followed >> k & 1) && recordInput(at, k) != unset)) ++k;
        if (k == n) {
          state[at] = 2;
          path.pop_back();
          continue;
        }
        // The resume index is stored before descending, so the next input is tried when the search
        // comes back to this record.
        path.back().second = k + 1;
        const uint32_t next = recordInput(at, k);
        if (state[next] == 1) {
          reportCycle(path, next);
          return;
        }
        if (state[next] == 0) {
          state[next] = 1;
          path.push_back({next, 0});
        }
      }
    }
  }

  // The cycle runs from where `closing` sits on the path to the path's end. With path A, B, C
  // closing on B, the length is 2 and the chain reads "B -> C -> B". Past 6 records, the chain is
  // cut with "... ".
  void reportCycle(const std::vector<std::pair<uint32_t, uint32_t>>& path, uint32_t closing) {
    constexpr size_t listed = 6;
    size_t first = 0;
    while (path[first].first != closing) ++first;
    const size_t length = path.size() - first;
    std::string chain;
    for (size_t i = first; i < path.size() && i < first + listed; ++i) chain += describe(path[i].first) + " -> ";
    chain += length > listed ? "... " : describe(closing);
    problems.add(closing, "evaluation cycle that no stamp stops (" + std::to_string(length) + " node" +
                              (length == 1 ? "" : "s") + "): " + chain +
                              "; a node that evaluates its input on every request cannot close a feedback loop alone");
  }

  // The deepest nesting of evaluations: the longest path over the strongly
  // connected components of the input graph, a component counting its
  // records (a cycle is cut by the stamp, so a path meets a record once per
  // voice it runs in: once, or once more for every voice manager the cycle
  // passes through). Iterative, as a patch may chain thousands of records.
  void checkDepth() {
    // Tarjan's algorithm, kept iterative by an explicit call stack. order and low number the
    // records; members is the stack of records whose component is still open; component maps each
    // record to its component index.
    const uint32_t count = idx.monoStart;
    std::vector<uint32_t> order(count, unset), low(count, unset), component(count, unset);
    std::vector<uint64_t> componentDepth;
    std::vector<uint32_t> members;
    std::vector<uint8_t> onStack(count, 0);
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // record, next input
    uint32_t counter = 0;
    uint64_t deepest = 0;
    uint32_t deepestAt = 0;
    auto enter = [&](uint32_t at) {
      order[at] = low[at] = counter++;
      members.push_back(at);
      onStack[at] = 1;
      calls.push_back({at, 0});
    };
    for (uint32_t start = 0; start < count; ++start) {
      if (!visited[start] || order[start] != unset) continue;
      enter(start);
      while (!calls.empty()) {
        auto [at, k] = calls.back();
        if (k < inputsOf(header(at))) {
          ++calls.back().second;
          const uint32_t next = recordInput(at, k);
          if (next == unset) continue;
          if (order[next] == unset)
            enter(next);
          else if (onStack[next])
            low[at] = std::min(low[at], order[next]);
          continue;
        }
        calls.pop_back();
        // On return, the child's low value passes up to the record that called it.
        if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[at]);
        // A record whose low value is below its own order number is not the root of its component.
        if (low[at] != order[at]) continue;
        // `at` closes a component: the members above it on the stack.
        const uint32_t id = static_cast<uint32_t>(componentDepth.size());
        // The reverse iterator's base minus one is the forward position of `at`, so the component
        // is `at` and everything pushed after it.
        auto top = std::find(members.rbegin(), members.rend(), at).base() - 1;
        std::vector<uint32_t> part(top, members.end());
        members.erase(top, members.end());
        uint64_t globals = 0, perVoice = 0, managers = 0;
        for (uint32_t m : part) {
          onStack[m] = 0;
          component[m] = id;
          if (globalOf(header(m)))
            ++globals;
          else
            ++perVoice;
          if (typeOf(header(m)) == type::VoiceManager) ++managers;
        }
        // Components close in reverse dependency order, so every input component outside this one
        // already has its depth.
        uint64_t below = 0;
        for (uint32_t m : part)
          for (uint32_t j = 0; j < inputsOf(header(m)); ++j) {
            const uint32_t next = recordInput(m, j);
            if (next != unset && component[next] != id) below = std::max(below, componentDepth[component[next]]);
          }
        // A component with 2 global records, 3 per-voice records and 1 voice manager, above a
        // component of depth 10, gets 2 + 3 * 2 + 10 = 18.
        const uint64_t depth = globals + perVoice * (managers + 1) + below;
        componentDepth.push_back(depth);
        if (depth > deepest) {
          deepest = depth;
          deepestAt = at;
        }
      }
    }
    // Only the single deepest component is reported.
    if (deepest > maxEvaluationDepth)
      problems.add(deepestAt, "evaluation from " + describe(deepestAt) + " can nest " + std::to_string(deepest) +
                                  " nodes deep, more than the limit of " + std::to_string(maxEvaluationDepth));
  }

  // The record's own block, plus the extra block its type asks for from its constant inputs, each
  // rounded by blockFootprint.
  uint64_t recordMemory(uint32_t at) const {
    ConstantInput constants[maxInputs] = {};
    const uint32_t type = typeOf(header(at)), n = inputsOf(header(at));
    const BlockBytesFn blockBytes = NodeTypeTable[type].blockBytes;
    return blockFootprint(nodeRecordBytes(type, n, words.data() + at + 1 + n)) +
           (blockBytes ? blockFootprint(blockBytes(constantsOf(at, constants))) : 0);
  }

  // Decoded song samples: whole GSM blocks, widened to the engine's rate,
  // one StereoPair a frame after the length pair.
  uint64_t sampleMemory() const {
    // checkTail has already verified this framing, so the walk needs no bounds tests.
    size_t cursor = idx.constEnd;
    const uint32_t count = words[cursor++];
    for (uint32_t entry = 0; entry < count; ++entry) cursor += 2 + (words[cursor + 1] + 1) / 2;
    uint64_t bytes = 0;
    while (words[cursor] != sampleBlockEnd) {
      // An 11025 Hz sample widens by 44100 / 11025 = 4 if sampleRate is 44100. The division by
      // gsmBlockBytes drops a partial block, and the + 1 counts the length pair.
      const uint64_t factor = sampleRate / patchDword(words.data(), cursor + 1);
      const uint32_t size = patchDword(words.data(), cursor + 5);
      bytes += blockFootprint((size / gsmBlockBytes * gsmBlockSamples * factor + 1) * sizeof(StereoPair));
      cursor += 7 + (size_t{size} + 1) / 2;
    }
    return bytes;
  }

  // One voice's copy of the graph below `root`: its per-voice records and
  // their blocks. `seen` marks the records walked with `mark`.
  VoiceGraphSize voiceGraphSize(uint32_t root, uint32_t mark, std::vector<uint32_t>& seen) {
    VoiceGraphSize size{mark, 0, 0};
    seen[root] = mark;
    pending.assign(1, root);
    while (!pending.empty()) {
      const uint32_t record = pending.back();
      pending.pop_back();
      ++size.nodes;
      size.bytes += recordMemory(record);
      for (uint32_t k = 0; k < inputsOf(header(record)); ++k) {
        const uint32_t next = recordInput(record, k);
        if (next != unset && !globalOf(header(next)) && seen[next] != mark) {
          seen[next] = mark;
          pending.push_back(next);
        }
      }
    }
    return size;
  }

  // The most the engine can allocate for this patch: its tables, every
  // constant and global node, the samples, and for each voice manager its
  // voices at their most, each with its own copy of the per-voice records.
  // Stops adding well past the limit, so that a hostile patch with
  // thousands of voice graphs costs little to refuse.
  void checkMemory() {
    // The engine's per-word tables for Node* and uint32_t, plus one Constant record per constant:
    // (stereoStart - monoStart) / 2 mono ones and (constEnd - stereoStart) / 4 stereo ones.
    uint64_t total = blockFootprint(uint64_t{sizeof(Node*)} * idx.constEnd) +
                     blockFootprint(uint64_t{sizeof(uint32_t)} * idx.constEnd) +
                     blockFootprint(nodeRecordBytes(type::Constant, 0, nullptr)) *
                         ((idx.stereoStart - idx.monoStart) / 2 + (idx.constEnd - idx.stereoStart) / 4) +
                     sampleMemory();
    for (uint32_t at = 0; at < idx.monoStart; ++at)
      if (visited[at] && globalOf(header(at))) total += recordMemory(at);

    std::vector<uint32_t> seen(idx.monoStart, unset), pending;
    uint64_t largestVoices = 0, largestVoice = 0;
    uint32_t largestAt = 0;
    uint32_t at = 0;
    // Stops at 16 times the limit. An early stop leaves `at` below monoStart, which makes the
    // message say "at least".
    for (; at < idx.monoStart && total <= 16 * maxPatchMemoryBytes; ++at) {
      const uint16_t h = header(at);
      const uint32_t root = recordInput(at, voiceManager::voice);
      // A manager whose voice root is a constant or a global record copies nothing per voice.
      if (!visited[at] || typeOf(h) != type::VoiceManager || root == unset || globalOf(header(root))) continue;
      const uint64_t voice = voiceGraphSize(root, at, seen).bytes;
      // The field shifts the voice count down: a field of 2 allows a quarter of
      // maxVoicesPerManager.
      const uint64_t voices =
          maxVoicesPerManager >> fieldOf(patchDword(words.data(), at + 1 + inputsOf(h)), voiceManager::voices);
      total += voices * voice;
      // Keeps the manager with the largest total, so the message can name it.
      if (voices * voice > largestVoices * largestVoice) {
        largestVoices = voices;
        largestVoice = voice;
        largestAt = at;
      }
    }
    if (total <= maxPatchMemoryBytes) return;
    std::string what = "the patch can take " + std::string(at < idx.monoStart ? "at least " : "") + mebibytes(total) +
                       " of memory with every voice playing";
    if (largestVoices > 0)
      what += " (" + describe(largestAt) + " alone: " + std::to_string(largestVoices) + " voices of " +
              mebibytes(largestVoice) + ")";
    problems.add(largestAt, what + ", more than the limit of " + mebibytes(maxPatchMemoryBytes));
  }

  ValidationReport run() {
    // Every later read relies on these three indices dividing the stream, and on constEnd leaving
    // room for the tail's count word.
    if (idx.monoStart > idx.stereoStart || idx.stereoStart > idx.constEnd || idx.constEnd >= words.size()) {
      problems.add(0, "indices " + std::to_string(idx.monoStart) + "," + std::to_string(idx.stereoStart) + "," +
                          std::to_string(idx.constEnd) + " do not divide a stream of " +
                          std::to_string(words.size()) + " words");
      return problems.take();
    }
    if ((idx.stereoStart - idx.monoStart) % 2 != 0)
      problems.add(idx.monoStart, "the mono constant region is not a whole number of 2-word constants");
    if ((idx.constEnd - idx.stereoStart) % 4 != 0)
      problems.add(idx.stereoStart, "the stereo constant region is not a whole number of 4-word constants");
    visited.assign(idx.monoStart, 0);
    checkHead();
    checkTail();
    while (!pending.empty()) {
      uint32_t at = pending.back();
      pending.pop_back();
      checkRecord(at);
      // The voice root is reached even when checkRecord stopped early on this record.
      if (typeOf(header(at)) == type::VoiceManager && inputsOf(header(at)) > 0) {
        uint32_t voiceRoot = words[at + 1];
        if (voiceRoot < idx.monoStart) visit(voiceRoot);
      }
    }
    // Each later check indexes records and tables without bounds tests, so it runs only on a patch
    // that is clean so far.
    if (!problems.any()) checkUnstampedCycles();
    if (!problems.any()) checkDepth();
    if (!problems.any()) checkMemory();
    return problems.take();
  }
};

}  // namespace

ValidationReport checkPatchWords(std::span<const uint16_t> patch, PatchIndices indices) {
  PatchChecker checker{patch, indices, Problems(), {}, {}};
  return checker.run();
}

std::vector<std::string> validatePatch(std::span<const uint16_t> patch, PatchIndices indices) {
  return linesOf(checkPatchWords(patch, indices), "patch word");
}

// Looks only at records reachable from the head and the tail, and answers even when the patch has
// problems.
bool patchUsesNodeType(std::span<const uint16_t> patch, PatchIndices indices, uint32_t type) {
  PatchChecker checker{patch, indices, Problems(), {}, {}};
  checker.run();
  for (uint32_t w = 0; w < checker.visited.size(); ++w)
    if (checker.visited[w] && headerType(patch[w]) == type) return true;
  return false;
}

// One entry per reachable voice manager whose voice root is a per-voice record.
std::vector<VoiceGraphSize> voiceGraphSizes(std::span<const uint16_t> patch, PatchIndices indices) {
  PatchChecker checker{patch, indices, Problems(), {}, {}};
  checker.run();
  std::vector<VoiceGraphSize> sizes;
  std::vector<uint32_t> seen(indices.monoStart, unset);
  for (uint32_t at = 0; at < checker.visited.size(); ++at) {
    if (!checker.visited[at] || headerType(patch[at]) != type::VoiceManager || headerInputCount(patch[at]) == 0) continue;
    const uint32_t root = patch[at + 1 + voiceManager::voice];
    if (root < indices.monoStart && !headerIsGlobal(patch[root])) sizes.push_back(checker.voiceGraphSize(root, at, seen));
  }
  return sizes;
}

std::vector<std::string> validateSong(std::span<const uint8_t> song) {
  return linesOf(checkSongBytes(song), "song byte");
}

ValidationReport checkSongBytes(std::span<const uint8_t> song) {
  Problems problems;
  // The header is 16 bytes: the tick length is at byte 8 and the event byte count at byte 12.
  if (song.size() < songHeaderBytes) {
    problems.add(0, "the stream has " + std::to_string(song.size()) + " bytes, shorter than its 16-byte header");
    return problems.take();
  }
  SongHeader header = readSongHeader(song);
  if (header.tickLength == 0) problems.add(8, "tick length is 0, it must be at least 1");
  // The output buffer and the WAV file hold every rendered frame.
  if (renderedFrameCount(header) > maxSongFrames)
    problems.add(songLengthOffset, "the song renders " + std::to_string(renderedFrameCount(header)) + " frames, more than the limit of " +
                        std::to_string(maxSongFrames) + " (two hours)");
  size_t eventEnd = songHeaderBytes + size_t{header.eventBytes};
  // The raw event bytes must be followed by a 4-byte end marker.
  if (eventEnd + 4 > song.size()) {
    problems.add(12, "event byte count " + std::to_string(header.eventBytes) +
                         " and end marker run past the end of the stream (" + std::to_string(song.size()) +
                         " bytes)");
    return problems.take();
  }
  uint32_t marker;
  std::memcpy(&marker, song.data() + eventEnd, 4);
  if (marker != songEndMarker) problems.add(eventEnd, "missing end marker 0xFFFFFFFF after the event bytes");

  std::vector<uint8_t> decoded(song.begin() + songHeaderBytes, song.begin() + static_cast<ptrdiff_t>(eventEnd));
  uint8_t running = 0;
  // The event bytes are stored as differences and rebuilt by a running sum: raw 5, 1, 2 become 5,
  // 6, 8. All record checks read the rebuilt bytes.
  for (uint8_t& b : decoded) b = running = static_cast<uint8_t>(running + b);

  size_t offset = 0;
  size_t records = 0;
  while (offset < decoded.size()) {
    size_t at = songHeaderBytes + offset;
    if (offset + 4 > decoded.size()) {
      problems.add(at, "record header runs past the event bytes");
      break;
    }
    uint32_t recordHeader;
    std::memcpy(&recordHeader, decoded.data() + offset, 4);
    // A record walk that meets the end marker stops there, as the sequencer does.
    if (recordHeader == songEndMarker) break;  // an early end marker ends the records
    if (++records > maxSongRecords) {
      problems.add(at, "more than " + std::to_string(maxSongRecords) + " records");
      break;
    }
    uint32_t count = recordEventCount(recordHeader);
    uint32_t slot = recordSlot(recordHeader);
    uint32_t kind = recordKind(recordHeader);
    size_t planeBytes = recordPlaneBytes(kind, count);
    if (kind == controllerRecord && slot > 127)
      problems.add(at, "controller slot " + std::to_string(slot) + " is not 0-127");
    if (offset + 4 + planeBytes > decoded.size()) {
      problems.add(at, "record of " + std::to_string(count) + " events needs " + std::to_string(planeBytes) +
                           " bytes, only " + std::to_string(decoded.size() - offset - 4) + " remain");
      break;
    }
    // The sequencer keeps sample positions in 32 bits, and a voice manager
    // keeps one entry per key.
    const uint8_t* planes = decoded.data() + offset + 4;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t tick = recordEventTick(planes, count, i);
      // The sequencer keeps event positions as 32-bit values of tick times tick length.
      if (tick * header.tickLength > UINT32_MAX)
        problems.add(at, "tick " + std::to_string(tick) + " times the tick length " + std::to_string(header.tickLength) +
                             " does not fit a 32-bit sample position");
      uint32_t value = planes[3 * count + i];
      if (kind != controllerRecord && value >= keyCount)
        problems.add(at, "note " + std::to_string(value) + " on channel " + std::to_string(recordChannel(recordHeader)) +
                             " is outside 0-127");
    }
    // Steps over the header and the planes to the next record, matching advanceChannel.
    offset += 4 + planeBytes;
  }
  return problems.take();
}

}  // namespace dvz
