// Patch and song stream layout for tests and the song compiler.
#include "tools/authoring/patch_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <stdexcept>

#include "engine/patch_format.h"

namespace dvz {
namespace {

// These ids follow the constructor's creation order: the root is record 0, the channel output
// stages come next from 1, and the channel Sum nodes from 17, so channelOutput() and channelNode()
// in the header can compute them without lookup.
constexpr uint32_t rootId = 0;
constexpr uint32_t firstChannelOutputId = 1;
constexpr uint32_t firstChannelNodeId = 17;

// Writes the value low half first, for example 0x12345678 becomes the words 0x5678 then 0x1234.
void putU32(std::vector<uint16_t>& words, uint32_t v) {
  words.push_back(static_cast<uint16_t>(v));
  words.push_back(static_cast<uint16_t>(v >> 16));
}

}  // namespace

// The order of these calls fixes the record ids the rest of the builder relies on: the root is
// created first (as a Mul with no inputs yet), then every channel output, then every channel Sum,
// and only after that the constant 1.0 and the master Sum, so no pooled constant can take a head
// id.
PatchBuilder::PatchBuilder() {
  node(type::Mul, Scope::global);
  for (int ch = 0; ch < channelCount; ++ch) node(type::ChannelOutput, Scope::global);
  for (int ch = 0; ch < channelCount; ++ch) node(type::Sum, Scope::global);
  PatchRef one = constant(1.0f);
  // The channel outputs are created before the channel nodes they read, so their inputs can only
  // be filled in now that both exist.
  for (int ch = 0; ch < channelCount; ++ch) records_[firstChannelOutputId + ch].inputs = {channelNode(ch), one};
  std::vector<PatchRef> outputs;
  for (int ch = 0; ch < channelCount; ++ch) outputs.push_back(channelOutput(ch));
  master_ = node(type::Sum, Scope::global, outputs);
  root_ = PatchRef{rootId};
  // The root record already exists from the first node() call; here it only receives its inputs,
  // master times 1.0.
  records_[rootId].inputs = {master_, one};
}

// A record's id is its index, and records are never removed, so a PatchRef stays valid for the
// builder's lifetime.
PatchRef PatchBuilder::add(Record record) {
  records_.push_back(std::move(record));
  return PatchRef{static_cast<uint32_t>(records_.size() - 1)};
}

PatchRef PatchBuilder::node(uint32_t type, Scope scope, std::vector<PatchRef> inputs, std::vector<uint16_t> params) {
  Record r;
  r.type = type;
  r.global = scope == Scope::global;
  r.inputs = std::move(inputs);
  r.params = std::move(params);
  return add(std::move(r));
}

// at() throws std::out_of_range for an id the builder never handed out, including a default
// PatchRef.
void PatchBuilder::setInputs(PatchRef node, std::vector<PatchRef> inputs) { records_.at(node.id).inputs = std::move(inputs); }
void PatchBuilder::setParams(PatchRef node, std::vector<uint16_t> params) { records_.at(node.id).params = std::move(params); }

PatchRef PatchBuilder::constant(float value) { return constant(value, value, false); }
PatchRef PatchBuilder::constant(float left, float right) { return constant(left, right, true); }

// A linear scan over all records returns the first constant with the same bits and the same stereo
// flag, so constant(1.0f) twice yields one record, while constant(1.0f, 1.0f) gets a separate
// stereo record.
PatchRef PatchBuilder::constant(float left, float right, bool stereo) {
  // Pooled by bit pattern, so 0.0 and -0.0 stay distinct.
  uint32_t l = std::bit_cast<uint32_t>(left), r = std::bit_cast<uint32_t>(right);
  for (uint32_t id = 0; id < records_.size(); ++id) {
    const Record& c = records_[id];
    if (c.isConstant && c.stereo == stereo && std::bit_cast<uint32_t>(c.left) == l &&
        std::bit_cast<uint32_t>(c.right) == r)
      return PatchRef{id};
  }
  Record c;
  c.isConstant = true;
  c.global = true;
  c.stereo = stereo;
  c.left = left;
  c.right = right;
  return add(c);
}

void PatchBuilder::setRoot(uint32_t type, std::vector<PatchRef> inputs) {
  // Only the input count is checked here; parameter words added later through setParams(root(),
  // ...) are rejected by build().
  if (inputs.size() > 2) throw std::invalid_argument("the root node has at most 2 inputs");
  records_[rootId].type = type;
  records_[rootId].inputs = std::move(inputs);
}

void PatchBuilder::addVoiceManager(int channel, PatchRef manager) {
  // The manager becomes one more input of that channel's Sum, so several managers on one channel
  // are summed.
  records_.at(channelNode(channel).id).inputs.push_back(manager);
}

void PatchBuilder::attachBytes(PatchRef node, std::vector<uint8_t> bytes) {
  attachments_.push_back({node, std::move(bytes)});
}

void PatchBuilder::addSample(uint16_t slot, int32_t rate, int32_t averageBytesPerSecond, std::vector<uint8_t> data) {
  samples_.push_back({slot, rate, averageBytesPerSecond, std::move(data)});
}

BuiltPatch PatchBuilder::build() const {
  BuiltPatch out;
  out.wordOf.assign(records_.size(), 0);

  // Word positions: the fixed head, the other records, then the constants.
  uint32_t next = firstChannelNodeWord;
  for (int ch = 0; ch < channelCount; ++ch) {
    out.wordOf[firstChannelOutputId + ch] = channelOutputWord(ch);
    out.wordOf[firstChannelNodeId + ch] = next;
    // A channel node takes one header word plus one word per input; its params are not counted
    // here.
    next += 1 + static_cast<uint32_t>(records_[firstChannelNodeId + ch].inputs.size());
  }
  for (uint32_t id = firstChannelNodeId + channelCount; id < records_.size(); ++id) {
    const Record& r = records_[id];
    if (r.isConstant) continue;
    out.wordOf[id] = next;
    // A node takes a header word, one word per input and one per parameter word, so a node with 3
    // inputs and 2 params occupies 6 words.
    next += 1 + static_cast<uint32_t>(r.inputs.size() + r.params.size());
  }
  out.indices.monoStart = next;
  for (uint32_t id = 0; id < records_.size(); ++id)
    if (records_[id].isConstant && !records_[id].stereo) out.wordOf[id] = next, next += 2;
  out.indices.stereoStart = next;
  for (uint32_t id = 0; id < records_.size(); ++id)
    if (records_[id].isConstant && records_[id].stereo) out.wordOf[id] = next, next += 4;
  out.indices.constEnd = next;
  // Inputs are stored as 16-bit word indices, so every word a record could refer to must lie below
  // 65536.
  if (next > 0xFFFF) throw std::length_error("patch needs " + std::to_string(next) + " words, at most 65535 fit");

  std::vector<uint16_t>& words = out.words;
  words.assign(next, 0);
  for (uint32_t id = 0; id < records_.size(); ++id) {
    const Record& r = records_[id];
    uint32_t at = out.wordOf[id];
    if (r.isConstant) {
      // Each float is written as its raw bits, low half first, matching putU32.
      uint32_t l = std::bit_cast<uint32_t>(r.left), rr = std::bit_cast<uint32_t>(r.right);
      words[at] = static_cast<uint16_t>(l);
      words[at + 1] = static_cast<uint16_t>(l >> 16);
      if (r.stereo) {
        words[at + 2] = static_cast<uint16_t>(rr);
        words[at + 3] = static_cast<uint16_t>(rr >> 16);
      }
      continue;
    }
    if (r.inputs.size() > 127) throw std::invalid_argument("a node record holds at most 127 inputs");
    if (id == rootId && (r.inputs.size() > 2 || !r.params.empty()))
      throw std::invalid_argument("the root record must fit in 3 words");
    words[at] = makeHeader(r.type, static_cast<uint32_t>(r.inputs.size()), r.global);
    for (size_t k = 0; k < r.inputs.size(); ++k) {
      // A default PatchRef or an id past the last record cannot be resolved to a word and is
      // rejected.
      if (!r.inputs[k].valid() || r.inputs[k].id >= records_.size())
        throw std::invalid_argument("node input refers to nothing");
      // An input is stored as the word position of the target record, not its id, so the stream
      // refers to words directly.
      words[at + 1 + k] = static_cast<uint16_t>(out.wordOf[r.inputs[k].id]);
    }
    std::copy(r.params.begin(), r.params.end(), words.begin() + at + 1 + static_cast<ptrdiff_t>(r.inputs.size()));
  }

  // The attachment block is a count, then for each attachment the node's word, the byte length and
  // the bytes packed two per word, low byte first; an odd length pads the last high byte with
  // zero, so bytes 01 02 03 become 0x0201 and 0x0003.
  words.push_back(static_cast<uint16_t>(attachments_.size()));
  for (const Attachment& a : attachments_) {
    words.push_back(static_cast<uint16_t>(out.wordOf.at(a.node.id)));
    words.push_back(static_cast<uint16_t>(a.bytes.size()));
    for (size_t i = 0; i < a.bytes.size(); i += 2)
      words.push_back(static_cast<uint16_t>(a.bytes[i] | (i + 1 < a.bytes.size() ? a.bytes[i + 1] << 8 : 0)));
  }
  // Samples carry no count word: each is a slot word, then rate, average rate and data length as
  // two-word values, then the packed data, and the list ends at sampleBlockEnd.
  for (const Sample& s : samples_) {
    words.push_back(s.slot);
    putU32(words, static_cast<uint32_t>(s.rate));
    putU32(words, static_cast<uint32_t>(s.averageBytesPerSecond));
    putU32(words, static_cast<uint32_t>(s.data.size()));
    for (size_t i = 0; i < s.data.size(); i += 2)
      words.push_back(static_cast<uint16_t>(s.data[i] | (i + 1 < s.data.size() ? s.data[i + 1] << 8 : 0)));
  }
  words.push_back(sampleBlockEnd);
  return out;
}

std::vector<uint8_t> buildSongStream(float tempo, int32_t songLength, uint32_t tickLength,
                                     std::vector<SongEvent> events) {
  // A stable sort keeps events that share a tick in the order the caller gave them, and that order
  // is kept inside each record.
  std::stable_sort(events.begin(), events.end(),
                   [](const SongEvent& a, const SongEvent& b) { return a.tick < b.tick; });
  std::vector<uint8_t> decoded;
  // Each record is a 4-byte little-endian header followed by column planes: the low, middle and
  // high tick bytes of every event, then every value, then every velocity for note-on records, so
  // tick 0x010203 contributes 03, 02 and 01 to the three planes.
  auto emitRecord = [&](uint32_t kind, uint32_t channel, uint32_t slot, const std::vector<const SongEvent*>& list) {
    // A record counts at most 65535 events; longer runs continue in another.
    for (size_t start = 0; start < list.size(); start += 0xFFFF) {
      // An empty list runs no iterations and emits no record at all.
      size_t n = std::min<size_t>(0xFFFF, list.size() - start);
      uint32_t header = makeRecordHeader(static_cast<uint32_t>(n), slot, kind, channel);
      for (int b = 0; b < 4; ++b) decoded.push_back(static_cast<uint8_t>(header >> (8 * b)));
      for (int plane = 0; plane < 3; ++plane)
        for (size_t i = 0; i < n; ++i) decoded.push_back(static_cast<uint8_t>(list[start + i]->tick >> (8 * plane)));
      for (size_t i = 0; i < n; ++i) decoded.push_back(list[start + i]->value);
      if (kind == noteOnRecord)
        for (size_t i = 0; i < n; ++i) decoded.push_back(list[start + i]->velocity);
    }
  };
  for (const SongEvent& e : events) {
    // All events are checked before any record is emitted; ticks have only three byte planes,
    // hence the 24-bit limit.
    if (e.tick > 0xFFFFFF) throw std::invalid_argument("event tick " + std::to_string(e.tick) + " needs more than 24 bits");
    if (e.channel >= channelCount) throw std::invalid_argument("event channel is not 0-15");
  }
  for (uint32_t ch = 0; ch < channelCount; ++ch) {
    std::vector<const SongEvent*> offs, ons;
    std::map<uint32_t, std::vector<const SongEvent*>> controllers;
    for (const SongEvent& e : events) {
      if (e.channel != ch) continue;
      if (e.kind == SongEvent::noteOff) offs.push_back(&e);
      if (e.kind == SongEvent::noteOn) ons.push_back(&e);
      if (e.kind == SongEvent::controller) controllers[e.slot].push_back(&e);
    }
    // A channel with any notes gets its note-off record ahead of its note-on record; controllers
    // follow, grouped by slot in ascending order because std::map sorts its keys.
    if (!offs.empty() || !ons.empty()) {
      emitRecord(noteOffRecord, ch, 0, offs);
      emitRecord(noteOnRecord, ch, 0, ons);
    }
    for (auto& [slot, list] : controllers) emitRecord(controllerRecord, ch, slot, list);
  }

  std::vector<uint8_t> song(songHeaderBytes);
  uint32_t eventBytes = static_cast<uint32_t>(decoded.size());
  // The four header fields are copied as raw bytes in host order; eventBytes counts the event
  // bytes, which delta coding does not change.
  std::memcpy(song.data(), &tempo, 4);
  std::memcpy(song.data() + 4, &songLength, 4);
  std::memcpy(song.data() + 8, &tickLength, 4);
  std::memcpy(song.data() + 12, &eventBytes, 4);
  // Each event byte is stored as its difference from the byte before it, modulo 256, so decoding
  // is a running sum: 5, 7, 3 are stored as 5, 2, 252.
  uint8_t previous = 0;
  for (uint8_t b : decoded) {
    song.push_back(static_cast<uint8_t>(b - previous));
    previous = b;
  }
  // The end marker is appended after delta coding, little-endian.
  for (int i = 0; i < 4; ++i) song.push_back(static_cast<uint8_t>(songEndMarker >> (8 * i)));
  return song;
}

}  // namespace dvz
