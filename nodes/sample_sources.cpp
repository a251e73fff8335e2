// Sample sources: nodes whose only job is to expose recorded frames to the
// sample players through sampleLength (frames, both halves) and sampleData.
#include "engine/engine.h"
#include "nodes/samples.h"

namespace dvz {

// ---- DlsWave: one wave of the engine's DLS bank, read again on every tick.
// An index past the waves found gives length 0, which the players play as
// silence.

void tickDlsWave(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  uint32_t index = fieldOf(node.params[0], dlsWave::wave);
  node.sampleLength = splat(static_cast<double>(engine.waveLengths[index]));
  node.sampleData = engine.waveFrames[index];
}

std::string checkDlsWaveParams(const uint16_t* params, size_t, ConstantInputs) {
  if (fieldOf(params[0], dlsWave::wave) >= static_cast<uint32_t>(dlsWaveCount)) return "DlsWave wave index is not 0-511";
  return "";
}

}  // namespace dvz
