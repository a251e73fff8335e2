// The compressor: a feed-forward gain computer in a logarithmic level domain
// (6 units per doubling, very nearly dB). The side-chain level is smoothed
// with attack and release coefficients, compared with a threshold, and the
// gain in level units is (slope - 1) * (level - threshold): compression
// above the threshold for a slope below 1, downward expansion below it for
// a slope above 1. Each channel has its own envelope; nothing is linked.
#include "nodes/compressor.h"

#include "engine/engine.h"

namespace dvz {

StereoPair logLevel(const Node& node) { return K[14] * fastLog2(absPair(node.out) + K[26]); }

namespace {

void controlCompressor(Node& node) {
  CompressorState& s = node.as<CompressorState>();
  // 0.01^(1/N) as 2^(ln 0.01 / N / ln 2), N = time * 5644.796875 samples.
  s.attackCoeff = fastExp2(K[60] / (maxPair(node.in(compressor::attack), K[26]) * K[37]) * K[58]);
  s.releaseCoeff = fastExp2(K[60] / (maxPair(node.in(compressor::release), K[26]) * K[37] * K[15]) * K[58]);
  s.slope = fastExp2(node.in(compressor::ratio) * K[14]);
  s.threshold = (node.in(compressor::threshold) - K[6]) * K[12];
}

}  // namespace

void tickCompressor(Engine& engine, Node& node) {
  if (!beginTick(engine, node)) return;
  tickInputs(engine, node, compressor::inputCount);

  CompressorState& s = node.as<CompressorState>();
  if (isControlTick(node)) controlCompressor(node);

  const StereoPair level = logLevel(*node.input(compressor::sidechain));
  const StereoPair coeff = select(s.envelope < level, s.attackCoeff, s.releaseCoeff);
  s.envelope = coeff * (s.envelope - level) + level;
  const StereoPair over = s.envelope - s.threshold;

  const StereoMask active = ((over > StereoPair{0, 0}) & (s.slope <= K[7])) | ((over <= StereoPair{0, 0}) & (s.slope > K[7]));
  StereoPair gain = K[7];
  if (anyLane(active)) gain = select(active, fastExp2((s.slope - K[7]) * over / K[14]), K[7]);
  node.out = node.in(compressor::signal) * gain;
}

}  // namespace dvz
