// Voice allocation and the nodes at the edges of voice graphs. A voice
// manager queues the notes routed to it, gives each a slot and a private
// copy of its voice graph, sums the voices every sample and frees a voice as
// soon as its root reports silence; with a glide it plays one legato voice.
#include "nodes/voices.h"

#include "engine/engine.h"

namespace dvz {

void initWorkBuffer(Engine& engine, Node& node) {
  node.buffer = static_cast<StereoPair*>(allocBlock(engine, workBufferBytes));
}

size_t workBufferBlockBytes(ConstantInputs) { return workBufferBytes; }

// ---------------------------------------------------------------- VoiceManager

namespace {

bool anyBitSet(StereoPair p) { return !allBitsZero(p); }

StereoPair noteFrequency(StereoPair note) {
  return K[17] * fastExp2((note - splat(69.0)) * K[23]) / K[24];
}

void retargetGlide(VoiceSlot& slot, int note) {
  slot.note = note;
  slot.glideTo = splat(note);
  slot.glideFrom = slot.glideNote;
  slot.glideTime = splat(0.0);
}

void handleNoteOff(VoiceTable& table, uint32_t entry) {
  int note = static_cast<int>(entry & 0xFF);
  VoiceSlot* slot = nullptr;
  for (int j = table.activeCount - 1; j >= 0; --j) {
    VoiceSlot& candidate = table.slots[table.activeVoices[j]];
    if (candidate.note == note) {
      slot = &candidate;
      break;
    }
  }
  if (!slot) return;
  if (slot == table.legatoVoice) {
    if (table.lowestKey <= table.highestKey) {
      // Glide back to the most recently struck key that is still held.
      int bestKey = -1;
      uint32_t bestSerial = 0;
      for (int key = table.highestKey; key >= table.lowestKey; --key) {
        if (table.keySerial[key] > bestSerial) {
          bestSerial = table.keySerial[key];
          bestKey = key;
        }
      }
      if (bestKey >= 0) {
        retargetGlide(*slot, bestKey);
        return;
      }
    }
    table.legatoVoice = nullptr;
  }
  slot->note = -1;
  slot->gate = splat(0.0);
}

void handleNoteOn(Engine& engine, Node& manager, VoiceTable& table, uint32_t entry) {
  int note = static_cast<int>(entry & 0xFF);
  uint32_t velocity = entry >> 8;
  if (table.legatoVoice) {
    retargetGlide(*table.legatoVoice, note);
    return;
  }

  VoiceManagerState& state = manager.as<VoiceManagerState>();
  int maxVoices = 64 >> fieldOf(paramDword(manager, 0), voiceManager::voices);
  VoiceSlot* chosen = nullptr;
  VoiceSlot* released = nullptr;
  VoiceSlot* held = nullptr;
  for (int i = maxVoices - 1; i >= 0; --i) {
    VoiceSlot& slot = table.slots[i];
    if (!slot.root) {
      table.activeVoices[table.activeCount++] = i;
      chosen = &slot;
      break;
    }
    VoiceSlot*& candidate = slot.note < 0 ? released : held;
    if (!candidate || slot.serial < candidate->serial) candidate = &slot;
  }
  if (!chosen) {
    // Steal the oldest released voice, else the oldest held one, at once.
    chosen = released ? released : held;
    freeVoiceGraph(engine, chosen->root);
  }

  VoiceSlot& slot = *chosen;
  slot.serial = engine.voiceSerial++;
  slot.note = note;
  slot.noteLevel = splat(note) / K[12];
  slot.velocity = splat(velocity) / K[12];
  slot.baseFreq = noteFrequency(splat(note));
  slot.gate = K[7];
  slot.trigger = K[7];
  slot.root = instantiate(engine, engine.patch[manager.streamIndex + 1 + voiceManager::voice], perVoiceMode);
  if (anyBitSet(state.glideLength)) {
    table.legatoVoice = &slot;
    slot.glideFrom = slot.glideTo = splat(note);
    slot.glideTime = splat(0.0);
  }
}

void summariseHeldKeys(VoiceTable& table) {
  table.heldCount = 0;
  table.lowestKey = 128;
  for (int key = 127; key >= 0; --key) {
    if (table.keySerial[key] == 0) continue;
    if (table.heldCount == 0) table.highestKey = key;
    table.lowestKey = key;
    ++table.heldCount;
  }
  table.keysDirty = 0;
}

void advanceGlide(VoiceSlot& slot, StereoPair glideLength) {
  StereoPair quotient = slot.glideTime / glideLength;
  StereoMask below = quotient < K[7];  // false for NaN: a zero length jumps
  StereoPair f = select(below, quotient, K[7]);
  slot.glideNote = slot.glideFrom + f * (slot.glideTo - slot.glideFrom);
  slot.noteLevel = slot.glideNote / K[12];
  slot.baseFreq = fastExp2((slot.glideNote - splat(69.0)) * K[23]) * K[17] / K[24];
  slot.glideTime = slot.glideTime + K[7];
}

}  // namespace

// Notes index the 128-entry key table.
std::string checkVoiceManagerParams(const uint16_t* params, size_t, ConstantInputs) {
  const bool beyond = fieldOf(params[0], voiceManager::lowKey) > 127 || fieldOf(params[0], voiceManager::highKey) > 127;
  return beyond ? "VoiceManager key range goes beyond key 127" : "";
}

void tickVoiceManager(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  // The voice template (input 0) is never ticked here: each voice ticks its own copy.
  tickInput(engine, node, voiceManager::transpose);
  tickInput(engine, node, voiceManager::glide);
  tickInput(engine, node, voiceManager::ticked);

  VoiceTable& table = voiceTable(node);
  VoiceManagerState& state = node.as<VoiceManagerState>();
  if (table.keysDirty) summariseHeldKeys(table);

  if (isControlTick(node)) {
    const StereoPair& glide = node.in(voiceManager::glide);
    state.glideLength = allBitsZero(glide) ? splat(0.0) : tempoSyncLength(glide, engine.songTempo);
    // Last queued first, and every note-off before any note-on.
    while (state.noteOffCount > 0) handleNoteOff(table, state.noteOffQueue[--state.noteOffCount]);
    while (state.noteOnCount > 0) handleNoteOn(engine, node, table, state.noteOnQueue[--state.noteOnCount]);
    state.pitchFactor = fastExp2(node.in(voiceManager::transpose) * K[12] * K[23]);
  }

  node.out = splat(0.0);
  for (int j = table.activeCount - 1; j >= 0; --j) {
    VoiceSlot& slot = table.slots[table.activeVoices[j]];
    engine.currentVoice = &slot;
    if (&slot == table.legatoVoice) advanceGlide(slot, state.glideLength);
    slot.noteValue = slot.noteLevel + node.in(voiceManager::transpose);
    slot.freq = slot.baseFreq * state.pitchFactor;
    Node* root = slot.root;
    evaluate(engine, *root);
    node.out = node.out + root->out;
    slot.trigger = splat(0.0);
    if (allBitsZero(root->flag)) {
      freeVoiceGraph(engine, root);
      slot.root = nullptr;
      --table.activeCount;
      if (j != table.activeCount) table.activeVoices[j] = table.activeVoices[table.activeCount];
      if (&slot == table.legatoVoice) table.legatoVoice = nullptr;
    }
  }
  node.flag = table.heldCount > 0 ? K[7] : splat(0.0);
}

bool queueNoteEvent(Engine& engine, Node& manager, uint8_t note, uint8_t velocity, bool isNoteOn) {
  uint32_t lowest = fieldOf(manager.params[0], voiceManager::lowKey);
  uint32_t highest = fieldOf(manager.params[0], voiceManager::highKey);
  if (note < lowest || note > highest) return false;
  VoiceTable& table = voiceTable(manager);
  VoiceManagerState& state = manager.as<VoiceManagerState>();
  table.keysDirty = 1;
  if (isNoteOn) {
    table.keySerial[note] = ++engine.noteOnSerial;
    // A queue holds 32 events between two control ticks; more are dropped.
    if (state.noteOnCount < noteQueueSize) state.noteOnQueue[state.noteOnCount++] = note | velocity << 8u;
  } else {
    table.keySerial[note] = 0;
    if (state.noteOffCount < noteQueueSize) state.noteOffQueue[state.noteOffCount++] = note;
  }
  return true;
}

// --------------------------------------------------------------- ChannelOutput

void wakeChannelOutput(Node& output) {
  ChannelOutputState& state = output.as<ChannelOutputState>();
  state.awake = fromBits(allOnes);
  state.level = K[4];
}

// Evaluates the channel only while awake; falls asleep once the smoothed
// level has stayed under K[26] (about four seconds after the last sound).
void tickChannelOutput(Engine& engine, Node& node) {
  ChannelOutputState& state = node.as<ChannelOutputState>();
  if (allBitsZero(state.awake)) return;
  if (node.stamp != engine.sampleCounter) {
    node.stamp = engine.sampleCounter;
    tickInputs(engine, node, channelOutput::inputCount);
    node.out = node.in(channelOutput::gain) * node.in(channelOutput::signal);
  }
  StereoPair magnitude = absPair(node.out);
  state.level = (state.level - magnitude) * K[25] + magnitude;
  state.awake = fromBits(K[26] < state.level);
}

// -------------------------------------------------------------------- VoiceOut

void tickVoiceOut(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, voiceOut::inputCount);
  node.out = node.in(voiceOut::amplitude) * node.in(voiceOut::signal);
  node.flag = fromBits(node.in(voiceOut::alive) != splat(0.0));  // NaN keeps the voice alive
}

// ------------------------------------------------------------------- FlagProbe

void tickFlagProbe(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInput(engine, node, 0);
  node.out = fromBits((node.input(0)->flag != splat(0.0)) & bitsOf(K[7]));
}

// ------------------------------------------------------------------ VoiceParam

// Types 65 to 70 read pairs 3 to 8 of the current voice; in0 is a scale that
// is read but not ticked.
void tickVoiceParam(Engine& engine, Node& node) {
  node.out = engine.currentVoice->pair(static_cast<int>(node.type - voiceParam::pairBase)) * node.in(voiceParam::scale);
}

}  // namespace dvz
